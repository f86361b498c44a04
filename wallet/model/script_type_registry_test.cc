/*
 * Pins how a network's script registry names a locking script and which metadata map it gives. A
 * script built from hex or by a template helper goes through `identifyScriptType` for its name and
 * `extractScriptMetadata` for its map, and both give nullopt when neither a template nor a plugin
 * knows it. Plugins reach the registry through the shared `PluginRegistry`, so a test can register
 * one halfway and see the answer change. Two tests expect no name for the plugin's script before
 * they register it, so a registration must not carry over from one test to the next.
 */
#include "wallet/model/script_type_registry.h"

#include <gtest/gtest.h>

#include "platform/async/event_loop.h"
#include "platform/bitcoin/templates.h"
#include "wallet/model/hodlocker.h"
#include "wallet/model/plugin_registry.h"

namespace qm::wallet {
namespace {

// Puts `n` in the last byte of a big-endian scalar, so 1 gives the generator point itself. Only 1
// to 255 make sense: 0 is no valid key, and 256 would be cut to 0 by the cast.
crypto::PublicKey registryKey(int n) {
  crypto::Bytes32 scalar{};
  scalar[31] = static_cast<std::uint8_t>(n);
  return crypto::PublicKey::fromScalar(scalar);
}

bsv::Bytes text(std::string_view s) { return bsv::Bytes(s.begin(), s.end()); }

// A plugin that knows one script. Its id and type are in mixed case on purpose: the tests can then
// tell the lowercased name `tok:mint` from the `pluginId` and `pluginScriptType` entries, which
// keep `Tok` and `Mint`.
class TokenPlugin : public ScriptPlugin {
 public:
  std::string pluginId() const override { return "Tok"; }
  std::optional<std::string> identifyScript(const bsv::Script& s) const override {
    // Matches the whole script, OP_1 OP_1 OP_RETURN. No template claims it, so a name for it can
    // come from this plugin alone.
    if (s.toHex() == "51516a") return "Mint";
    return std::nullopt;
  }
  std::optional<Value> extractMetadata(const bsv::Script&) const override {
    return Value::map({{"amount", 21}, {"ticker", "QM"}});
  }
  std::shared_ptr<const LockingScriptBuilder> createLockBuilder(const PluginOutputSpec&) const override {
    return nullptr;
  }
};

class ScriptTypeRegistryTest : public ::testing::Test {
 protected:
  // Stays the first member: members are initialised in declaration order, so the loop already
  // exists when `of` is called for the two registries below.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  const ScriptTypeRegistry& main = ScriptTypeRegistry::of(bsv::Network::mainnet);
  const ScriptTypeRegistry& test = ScriptTypeRegistry::of(bsv::Network::testnet);
};

TEST_F(ScriptTypeRegistryTest, OneRegistryPerNetworkOnALoop) {
  // Compares addresses, not contents: asking twice must give the same object, and the other
  // network a different one.
  EXPECT_EQ(&main, &ScriptTypeRegistry::of(bsv::Network::mainnet));
  EXPECT_NE(&main, &test);
  EXPECT_EQ(main.network(), bsv::Network::mainnet);
  EXPECT_EQ(test.network(), bsv::Network::testnet);
}

TEST_F(ScriptTypeRegistryTest, P2pkhOnBothNetworks) {
  // The key hash of the generator point's compressed key.
  const bsv::Script script = bsv::Script::fromHex("76a914751e76e8199196d454941c45d1b3a323f1433bd688ac");
  // The 20 bytes between 76a914 and 88ac are the key hash, which comes back below as `pubKeyHash`
  // and, encoded for the network, as `address`.
  EXPECT_EQ(main.identifyScriptType(script), "p2pkh");
  const Value m = *main.extractScriptMetadata(script);
  EXPECT_EQ(m["scriptType"], Value("p2pkh"));
  EXPECT_EQ(m["bitcoinScriptType"], Value("p2pkh"));
  EXPECT_EQ(m["type"], Value("P2PKH"));
  EXPECT_EQ(m["pubKeyHash"], Value("751e76e8199196d454941c45d1b3a323f1433bd6"));
  EXPECT_EQ(m["address"], Value("1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH"));
  // The hash is the same; only the network's version byte differs, and that alone changes the
  // whole Base58Check text.
  EXPECT_EQ((*test.extractScriptMetadata(script))["address"], Value("mrCDrCybB6J1vRfbwM5hemdJz73FwDBC8r"));
}

TEST_F(ScriptTypeRegistryTest, P2pkAndP2sh) {
  const auto key = registryKey(1);
  // Uses the 65-byte uncompressed form. The key is the one behind the P2PKH test's hash, yet the
  // address expected here is another, because the hash is taken over these 65 bytes and not over
  // the 33 compressed ones.
  const Value p2pk = *main.extractScriptMetadata(bsv::p2pkLockingScript(key.serialize(false)));
  EXPECT_EQ(p2pk["scriptType"], Value("p2pk"));
  EXPECT_EQ(p2pk["bitcoinScriptType"], Value("p2pk"));
  EXPECT_EQ(p2pk["publicKey"], Value(bsv::toHex(key.serialize(false))));
  // The address of the key in the form the script gives it.
  EXPECT_EQ(p2pk["address"], Value("1EHNa6Q4Jz2uvNExL497mE43ikXhwF6kZm"));
  EXPECT_EQ(p2pk["isCompressed"], Value(false));

  // Forty hex digits `c` are 20 bytes of 0xCC, the length that the push opcode 14 announces.
  const Value p2sh = *main.extractScriptMetadata(bsv::Script::fromHex("a914" + std::string(40, 'c') + "87"));
  EXPECT_EQ(p2sh["scriptType"], Value("p2sh"));
  EXPECT_EQ(p2sh["bitcoinScriptType"], Value("p2sh"));
  EXPECT_EQ(p2sh["scriptHash"], Value(std::string(40, 'c')));
}

TEST_F(ScriptTypeRegistryTest, OpReturnScripts) {
  const Value bare = *main.extractScriptMetadata(bsv::opReturnScript({}));
  EXPECT_EQ(bare["scriptType"], Value("op_return"));
  EXPECT_EQ(bare["bitcoinScriptType"], Value("opReturn"));
  EXPECT_EQ(bare["isSecurePattern"], Value(true));
  // Without pushes the two keys are absent rather than empty lists, so a reader of the map has to
  // allow for their absence.
  EXPECT_FALSE(bare.containsKey("dataChunks"));
  EXPECT_FALSE(bare.containsKey("textChunks"));

  const Value hello = *main.extractScriptMetadata(bsv::opReturnScript({text("hello")}));
  EXPECT_EQ(hello["dataChunks"], Value::list({"68656c6c6f"}));
  EXPECT_EQ(hello["textChunks"], Value::list({"hello"}));

  // One character per byte: 0xE9 is é.
  const Value latin = *main.extractScriptMetadata(bsv::opReturnScript({bsv::Bytes{0x63, 0x61, 0x66, 0xE9}}));
  // 0xE9 would open a three-byte UTF-8 sequence, so these four bytes are not valid UTF-8. Read as
  // code point U+00E9 it comes out as the two bytes C3 A9.
  EXPECT_EQ(latin["textChunks"], Value::list({"caf\xC3\xA9"}));

  // OP_FALSE alone is one too; OP_RETURN alone is not.
  EXPECT_EQ(main.identifyScriptType(bsv::Script::fromHex("00")), "op_return");
  EXPECT_EQ(main.identifyScriptType(bsv::Script::fromHex("6a")), std::nullopt);
}

TEST_F(ScriptTypeRegistryTest, ProtocolScriptsAreNamedOpReturn) {
  // Each prefix is pushed as the first chunk. It earns the script no name of its own and must
  // still be found at the head of `textChunks`.
  for (std::string_view prefix : {"19HxigV4QyBv3tHpQVcUEQyq1pzZVdoAut", "15PciHG22SNLQJXMoSUaWVi7WSqc7hCfva"}) {
    const bsv::Script script =
        bsv::opReturnScript({text(prefix), text("body"), text("text/plain"), text("utf-8")});
    EXPECT_EQ(main.identifyScriptType(script), "op_return") << prefix;
    const Value m = *main.extractScriptMetadata(script);
    EXPECT_EQ(m["scriptType"], Value("op_return"));
    EXPECT_EQ(m["textChunks"], Value::list({std::string(prefix), "body", "text/plain", "utf-8"}));
  }
}

TEST_F(ScriptTypeRegistryTest, HodlockerByItsShape) {
  // The template looks at the first chunks only, so a stand-in tail serves.
  bsv::Bytes tail = bsv::fromHex("610079040065cd1d9f69");
  // The hex above gives the first 10 bytes; the rest is filled with 0x51 up to the length the
  // template works with.
  tail.resize(HodlockerTemplate::kTailSize, 0x51);
  bsv::Hash160 owner{};
  owner.fill(0x22);
  const bsv::Script script = HodlockerTemplate(tail).lockingScript(owner, 850000);
  EXPECT_EQ(main.identifyScriptType(script), "hodlocker");
  const Value m = *main.extractScriptMetadata(script);
  EXPECT_EQ(m["scriptType"], Value("hodlocker"));
  // The registry's own name and the Bitcoin type are separate answers: `hodlocker` has no
  // counterpart among the Bitcoin types, as `BitcoinScriptTypeOfAName` also expects.
  EXPECT_EQ(m["bitcoinScriptType"], Value("unknown"));
  EXPECT_EQ(m["lockHeight"], Value(850000));
  // Twenty bytes of 0x22 print as forty digits `2`.
  EXPECT_EQ(m["pubKeyHash"], Value(std::string(40, '2')));
}

TEST_F(ScriptTypeRegistryTest, OneOfTwoMultisig) {
  // One key is compressed (33 bytes) and one is not (65 bytes), so the check on `publicKeys` shows
  // that each key keeps its form and its place in the script.
  const auto k1 = registryKey(1).serialize(true);
  const auto k2 = registryKey(2).serialize(false);
  const Value m = *main.extractScriptMetadata(bsv::multisigLockingScript(1, {k1, k2}));
  EXPECT_EQ(m["scriptType"], Value("p2ms"));
  EXPECT_EQ(m["bitcoinScriptType"], Value("p2ms"));
  EXPECT_EQ(m["threshold"], Value(1));
  EXPECT_EQ(m["totalKeys"], Value(2));
  EXPECT_EQ(m["publicKeys"], Value::list({bsv::toHex(k1), bsv::toHex(k2)}));
}

TEST_F(ScriptTypeRegistryTest, PluginScriptsAreNamedByPluginAndType) {
  const bsv::Script script = bsv::Script::fromHex("51516a");
  // Asked before the registration, to show that the name further down comes from the plugin.
  EXPECT_EQ(main.identifyScriptType(script), std::nullopt);
  PluginRegistry::instance().registerPlugin(std::make_shared<TokenPlugin>());
  EXPECT_EQ(main.identifyScriptType(script), "tok:mint");
  const Value m = *main.extractScriptMetadata(script);
  // Compares the keys in order: the registry's four entries come first, then the plugin's own in
  // the order its map gives them.
  EXPECT_EQ(m.asMap().keys(), (std::vector<std::string>{"scriptType", "bitcoinScriptType", "pluginId",
                                                         "pluginScriptType", "amount", "ticker"}));
  EXPECT_EQ(m["scriptType"], Value("tok:mint"));
  EXPECT_EQ(m["bitcoinScriptType"], Value("custom"));
  EXPECT_EQ(m["pluginId"], Value("Tok"));
  EXPECT_EQ(m["pluginScriptType"], Value("Mint"));
  EXPECT_EQ(m["amount"], Value(21));
  // Templates come before plugins.
  EXPECT_EQ(main.identifyScriptType(bsv::opReturnScript({})), "op_return");
}

TEST_F(ScriptTypeRegistryTest, AScriptDescribedAgainReadsTheSameWhateverCameBetween) {
  const bsv::Script own = bsv::Script::fromHex("76a914751e76e8199196d454941c45d1b3a323f1433bd688ac");
  const Value first = *main.extractScriptMetadata(own);
  // More scripts than the registry keeps descriptions of, each its own hash.
  for (int n = 1; n <= 1100; ++n) {
    // Makes a distinct 40-digit hash for each pass: n = 7 gives 1000007, with 33 zeros in front.
    std::string hash = std::to_string(1000000 + n);
    hash = std::string(40 - hash.size(), '0') + hash;
    const bsv::Script other = bsv::Script::fromHex("a914" + hash + "87");
    // ASSERT ends the test at the first wrong `n`, where EXPECT could report up to 1100 failures.
    ASSERT_EQ((*main.extractScriptMetadata(other))["scriptHash"], Value(hash)) << n;
    // Reading `own` again after each new script shows a mixed-up description at the very pass
    // where it happens.
    ASSERT_EQ(*main.extractScriptMetadata(own), first) << n;
  }
  // The other network's registry keeps its own.
  EXPECT_EQ((*test.extractScriptMetadata(own))["address"], Value("mrCDrCybB6J1vRfbwM5hemdJz73FwDBC8r"));
  EXPECT_EQ((*main.extractScriptMetadata(own))["address"], Value("1BgGZ9tcN4rm9KBzDn7KprQz87SZ26SAMH"));
  // A script no template knows is asked of the plugins each time.
  const bsv::Script minted = bsv::Script::fromHex("51516a");
  // This nullopt and the name expected below belong to the same script, so a remembered "none"
  // would fail the test.
  EXPECT_EQ(main.extractScriptMetadata(minted), std::nullopt);
  PluginRegistry::instance().registerPlugin(std::make_shared<TokenPlugin>());
  EXPECT_EQ((*main.extractScriptMetadata(minted))["scriptType"], Value("tok:mint"));
}

TEST_F(ScriptTypeRegistryTest, UnknownScriptsGiveNone) {
  // In turn: OP_1 OP_ADD, an empty script, OP_RETURN alone, and OP_PUSHDATA1 without its length
  // byte. The last is a cut-off push, which has to give nullopt and not an exception.
  for (const char* hex : {"5193", "", "6a", "4c"}) {
    const bsv::Script script = bsv::Script::fromHex(hex);
    EXPECT_EQ(main.identifyScriptType(script), std::nullopt) << hex;
    EXPECT_EQ(main.extractScriptMetadata(script), std::nullopt) << hex;
  }
}

TEST_F(ScriptTypeRegistryTest, BitcoinScriptTypeOfAName) {
  // Needed for the `Tok:mint` row, which is `custom` only through a registered plugin id.
  PluginRegistry::instance().registerPlugin(std::make_shared<TokenPlugin>());
  struct Case {
    const char* name;
    BitcoinScriptType expected;
  };
  // Built-in names match in either case, but the plugin id before the colon matches exactly:
  // `Tok:mint` is `custom` and `tok:mint` is `unknown`. `p2pkh2` shows that a name has to match as
  // a whole and not by its beginning.
  const Case cases[] = {
      {"P2PKH", BitcoinScriptType::p2pkh},     {"p2pkh", BitcoinScriptType::p2pkh},
      {"P2PK", BitcoinScriptType::p2pk},       {"p2ms", BitcoinScriptType::p2ms},
      {"P2SH", BitcoinScriptType::p2sh},       {"OP_RETURN", BitcoinScriptType::opReturn},
      {"opreturn", BitcoinScriptType::opReturn}, {"Custom", BitcoinScriptType::custom},
      {"Tok:mint", BitcoinScriptType::custom}, {"tok:mint", BitcoinScriptType::unknown},
      {"pushdrop:token", BitcoinScriptType::unknown}, {"hodlocker", BitcoinScriptType::unknown},
      {"p2pkh2", BitcoinScriptType::unknown},  {"", BitcoinScriptType::unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(ScriptTypeRegistry::toBitcoinScriptType(c.name), c.expected) << c.name;
}

}  // namespace
}  // namespace qm::wallet
