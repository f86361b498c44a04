/*
 * Checks the PushDrop plugin from pricing to spending, mostly by building real transactions and
 * running their scripts through the interpreter. The fixture holds one key for tokens and another
 * for funding coins, so a mix-up between the two signers fails verification. Requests go through
 * `request` and `build`, which fix the fee at one satoshi a byte and drive the virtual event loop
 * until the transaction or its error arrives. Expected amounts are therefore exact byte counts,
 * and must change whenever a size estimate does.
 */
#include "wallet/model/pushdrop_plugin.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/bitcoin/bytes.h"
#include "platform/bitcoin/hashes.h"
#include "platform/bitcoin/interpreter.h"
#include "platform/bitcoin/keys.h"
#include "platform/bitcoin/sighash.h"
#include "wallet/model/plugin_registry.h"
#include "wallet/model/script_unlockers.h"

namespace qm::wallet {
namespace pushdrop_plugin_test {

using bsv::toHex;

// Returns the error's text with its kind in front, as in "Bad state: ...". A call that
// unexpectedly succeeds gives "no error", which then fails the comparison with the expected
// message.
std::string errorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::exception& e) {
    return errorText(e);
  }
  return "no error";
}

// Signs every input it is asked for with one private key.
class KeySigner final : public TransactionSigner {
 public:
  explicit KeySigner(bsv::PrivateKey key) : key_(std::move(key)) {}
  // The sighash is computed from the transaction and the spent output as handed in, so a wrong
  // index or amount from the plugin shows up later as a failed `verifySpend`.
  void sign(const bsv::Transaction& transaction, const bsv::TxOutput& spent, std::size_t inputIndex,
            bsv::UnlockingScriptBuilder& unlocker) override {
    bsv::SighashCache cache(transaction);
    unlocker.addSignature(bsv::signInput(cache, inputIndex, spent, key_));
    ++calls;
  }
  // Counts the signatures given, which lets a test prove that a refused request never got as far
  // as signing.
  int calls = 0;

 private:
  bsv::PrivateKey key_;
};

class PushDropPluginTest : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared: the keys must stay above the hex,
  // address and signers made from them.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  const bsv::PrivateKey tokenKey = bsv::PrivateKey::fromHex(std::string(63, '1') + "7");
  const bsv::PrivateKey coinKey = bsv::PrivateKey::fromHex(std::string(63, '2') + "9");
  const std::string tokenKeyHex = tokenKey.publicKey().toHex();
  const bsv::Address coinAddress = bsv::Address::fromPublicKey(coinKey.publicKey(), bsv::Network::mainnet);
  std::shared_ptr<KeySigner> tokenSigner = std::make_shared<KeySigner>(tokenKey);
  std::shared_ptr<KeySigner> coinSigner = std::make_shared<KeySigner>(coinKey);
  // Key hashes the plugin asked for, in order, across all builds of one test.
  std::vector<std::string> askedHashes;
  PushDropPlugin plugin{bsv::Network::mainnet};

  // A token script of 110 bytes: 34 of key push, OP_CHECKSIG, two pushes of
  // 37 bytes and OP_2DROP.
  bsv::Script tokenScript(std::uint8_t tag = 1) const {
    // The two fields differ by one, so tag 7 gives a script unlike that of the default tag 1 but
    // of the same 110 bytes.
    return PushDrop::lock({Bytes(36, tag), Bytes(36, static_cast<std::uint8_t>(tag + 1))}, tokenKeyHex);
  }

  // A P2PKH coin of `coinKey` at output 1. The digit repeated 64 times is its txid, so different
  // digits give different coins that are easy to tell apart in the inputs.
  PluginFundingInput funding(char txidDigit, std::int64_t satoshis) const {
    const bsv::Script script = coinAddress.lockingScript();
    PluginFundingInput input;
    input.utxo = BitcoinUtxo::create({.txid = std::string(64, txidDigit),
                                      .vout = 1,
                                      .satoshis = satoshis,
                                      .scriptPubKey = script.toHex(),
                                      .address = coinAddress.toString(),
                                      .status = UTXOStatus::available});
    input.lockingScript = script;
    // The plan supplies the signature count, which the size estimate uses, and the unlocker
    // factory. It is dereferenced unchecked below because the script pays to the very key passed
    // in.
    const std::optional<UnlockingScriptPlan> plan = unlockingScriptFor(script, coinKey.publicKey());
    input.signatures = plan->signatures;
    input.newUnlocker = plan->newUnlocker;
    return input;
  }

  PluginTransactionRequest request(const PluginOutputSpec& spec, std::vector<PluginFundingInput> coins) {
    PluginTransactionRequest r;
    r.signer = coinSigner;
    r.params = spec.params();
    r.fundingInputs = std::move(coins);
    // At one satoshi a byte the fee equals the estimated size, so the tests can state it exactly.
    r.feeRate = FeeRate{.satoshis = 1, .bytes = 1};
    // Answers every hash with the token signer, even a wrong one. Whether the right hash was asked
    // for has to be checked through `askedHashes`.
    r.keyForHash = [this](std::string hash) {
      askedHashes.push_back(hash);
      return makeReadyFuture(PluginKey{tokenSigner});
    };
    return r;
  }

  // An error inside the coroutine comes out of `runUntilComplete`, where `errorOf` can catch it.
  bsv::Transaction build(PluginTransactionRequest r) {
    Future<TransactionBuilderResult> building = plugin.buildTransaction(std::move(r));
    return loop->runUntilComplete(building).transaction;
  }
};

TEST_F(PushDropPluginTest, OutputSpecPricesTheTokensAndNamesTheAction) {
  const PushDropOutput output(tokenScript(), 1);
  ASSERT_EQ(output.lockingScript.size(), 110u);
  const PushDropSpend spend{.txid = std::string(64, 'c'), .vout = 2, .satoshis = 5, .lockingScript = tokenScript(7)};
  struct Case {
    const char* name;
    std::vector<PushDropSpend> spends;
    std::vector<PushDropOutput> outputs;
    std::int64_t expectedAmount;
    std::string expectedAction;
  };
  // The last case adds all three parts: 119 + 114 + 34 = 267 bytes, hence 26 satoshis, plus 1 and
  // the token's 1, which makes 28. The 5 satoshis of the spent token lower neither amount.
  const Case cases[] = {
      // 110 + 1 + 8 = 119, plus 34 of change: 153 bytes, 15 satoshis, plus 1
      // and the token's 1.
      {"one 110-byte output at 1 satoshi", {}, {output}, 17, "create"},
      // 114 + 34 = 148 bytes: 14 + 1.
      {"one spend", {spend}, {}, 15, "spend"},
      {"a spend and an output", {spend}, {output}, 28, "create"},
  };
  for (const Case& c : cases) {
    const PluginOutputSpec spec = PushDropPlugin::outputSpec("token", c.spends, c.outputs);
    EXPECT_EQ(spec.amount(), BigInt(c.expectedAmount)) << c.name;
    EXPECT_EQ(spec.pluginId(), "pushdrop") << c.name;
    EXPECT_EQ(spec.pluginScriptType(), "pushdrop") << c.name;
    EXPECT_EQ(spec.label(), std::optional<std::string>("token")) << c.name;
    EXPECT_EQ(spec.params().asMap().keys(), (std::vector<std::string>{"action", "outputs", "spends"})) << c.name;
    EXPECT_EQ(spec.params()["action"], Value(c.expectedAction)) << c.name;
    EXPECT_EQ(spec.params()["outputs"].size(), c.outputs.size()) << c.name;
    ASSERT_EQ(spec.params()["spends"].size(), c.spends.size()) << c.name;
    if (!c.spends.empty()) {
      EXPECT_EQ(spec.params()["spends"].at(0), spend.toMap()) << c.name;
    }
  }
  EXPECT_EQ(errorOf([] { (void)PushDropPlugin::outputSpec(std::nullopt, {}, {}); }),
            "Invalid argument(s): A PushDrop transaction makes or spends at least one token");
}

TEST_F(PushDropPluginTest, FeeOf425BytesAndChangeOfZeroOrOneSatoshi) {
  // One token spend (114), one P2PKH coin (73 + 34 + 41 = 148), one 110-byte
  // token output (119), the change (34) and the frame (10): 425 bytes, at one
  // satoshi a byte.
  const bsv::Script spent = tokenScript(7);
  const PushDropSpend spend{.txid = std::string(64, 'c'), .vout = 2, .satoshis = 1, .lockingScript = spent};
  const PluginOutputSpec spec = PushDropPlugin::outputSpec("move", {spend}, {PushDropOutput(tokenScript(), 1)});
  struct Case {
    const char* name;
    std::int64_t coin;
    std::size_t expectedOutputs;
    std::string expectedError;
  };
  // The spent token brings 1 satoshi and the new one takes 1, so the coin alone pays the fee of
  // 425. A coin of 424 makes 425 in all against the 426 needed; the fee stays 425 in the first
  // case too, although no change output is written.
  const Case cases[] = {
      {"change of 0", 425, 1, ""},
      {"change of 1", 426, 2, ""},
      {"one satoshi short", 424, 0,
       "Bad state: The funding (425 satoshis) does not cover 1 satoshis of tokens and the 425 fee"},
  };
  for (const Case& c : cases) {
    // The cases share one fixture, and the check below expects exactly one hash for each build.
    askedHashes.clear();
    const PluginFundingInput coin = funding('d', c.coin);
    if (!c.expectedError.empty()) {
      EXPECT_EQ(errorOf([&] { (void)build(request(spec, {coin})); }), c.expectedError) << c.name;
      continue;
    }
    const bsv::Transaction tx = build(request(spec, {coin}));
    ASSERT_EQ(tx.outputs.size(), c.expectedOutputs) << c.name;
    // The plugin rebuilds the output script from the decoded token, so this also shows that the
    // rewriting keeps it byte for byte.
    EXPECT_EQ(tx.outputs[0], (bsv::TxOutput{1, tokenScript()})) << c.name;
    if (c.expectedOutputs == 2) {
      EXPECT_EQ(tx.outputs[1], (bsv::TxOutput{1, coinAddress.lockingScript()})) << c.name;
    }
    // The token spend first, then the coin, every input final.
    ASSERT_EQ(tx.inputs.size(), 2u) << c.name;
    EXPECT_EQ(tx.inputs[0].prevout.txidHex(), std::string(64, 'c')) << c.name;
    EXPECT_EQ(tx.inputs[0].prevout.index, 2u) << c.name;
    EXPECT_EQ(tx.inputs[1].prevout.txidHex(), std::string(64, 'd')) << c.name;
    EXPECT_EQ(tx.inputs[0].sequence, 0xFFFFFFFFu) << c.name;
    EXPECT_EQ(tx.inputs[1].sequence, 0xFFFFFFFFu) << c.name;
    // The hash is over the 33-byte compressed key, the form whose hex the token script was locked
    // with.
    const bsv::Hash160 hash = bsv::hash160(tokenKey.publicKey().serialize(true));
    EXPECT_EQ(askedHashes, std::vector<std::string>{toHex(hash)}) << c.name;
    // The interpreter needs the output being spent, because the signature covers its amount and
    // script as well as the transaction.
    EXPECT_EQ(bsv::verifySpend(tx, 0, bsv::TxOutput{1, spent}), bsv::ScriptError::kOk) << c.name;
    EXPECT_EQ(bsv::verifySpend(tx, 1, bsv::TxOutput{static_cast<std::uint64_t>(c.coin), coin.lockingScript}),
              bsv::ScriptError::kOk)
        << c.name;
  }
}

// The second transaction spends the first one's token output, so the made output is proved
// spendable and not just well formed. The empty field is there to show that it survives the trip
// through decoding and locking.
TEST_F(PushDropPluginTest, ATokenIsMadeSpentAndCheckedByTheInterpreter) {
  const bsv::Script token = PushDrop::lock({{'h', 'i'}, {0x01}, {}}, tokenKeyHex);
  const PluginFundingInput firstCoin = funding('a', 10000);
  const PluginOutputSpec make = PushDropPlugin::outputSpec(std::nullopt, {}, {PushDropOutput(token, 546)});
  const bsv::Transaction made = build(request(make, {firstCoin}));
  ASSERT_EQ(made.outputs.size(), 2u);
  EXPECT_EQ(made.outputs[0], (bsv::TxOutput{546, token}));
  EXPECT_EQ(bsv::verifySpend(made, 0, bsv::TxOutput{10000, firstCoin.lockingScript}), bsv::ScriptError::kOk);
  EXPECT_TRUE(plugin.validateTransactionStructure(made, "create"));
  // Making a token spends none, so no token key is asked for.
  EXPECT_TRUE(askedHashes.empty());

  // The txid is taken from the signed transaction, since the unlocking scripts are part of what it
  // hashes.
  const PushDropSpend spend{.txid = made.txid(), .vout = 0, .satoshis = 546, .lockingScript = token};
  const PluginOutputSpec take = PushDropPlugin::outputSpec(std::nullopt, {spend});
  const PluginFundingInput secondCoin = funding('b', 1000);
  // Inputs of 546 + 1000 satoshis pay for 114 + 148 + 34 + 10 = 306 bytes, which leaves one change
  // output of 1240 and no token.
  const bsv::Transaction spent = build(request(take, {secondCoin}));
  EXPECT_TRUE(plugin.validateTransactionStructure(spent, "spend"));
  ASSERT_EQ(spent.inputs.size(), 2u);
  EXPECT_EQ(spent.inputs[0].prevout.txidHex(), made.txid());
  EXPECT_EQ(bsv::verifySpend(spent, 0, made.outputs[0]), bsv::ScriptError::kOk);
  EXPECT_EQ(bsv::verifySpend(spent, 1, bsv::TxOutput{1000, secondCoin.lockingScript}), bsv::ScriptError::kOk);
  // The unlocking script is the signature alone, and reads back.
  PushDropUnlockBuilder reader;
  reader.parse(spent.inputs[0].unlockingScript);
  EXPECT_EQ(reader.getScriptSig(), spent.inputs[0].unlockingScript);
  // The signature is the token key's: it does not unlock the same token
  // locked to the coin's key.
  const bsv::Script otherKey = PushDrop::lock({{'h', 'i'}, {0x01}, {}}, coinKey.publicKey().toHex());
  // The drops remove only the fields, so the false result of OP_CHECKSIG is what remains on the
  // stack at the end.
  EXPECT_EQ(bsv::verifySpend(spent, 0, bsv::TxOutput{546, otherKey}), bsv::ScriptError::kEvalFalse);
}

TEST_F(PushDropPluginTest, BuildRefusesWhatItCannotBuild) {
  const PushDropSpend notAToken{
      .txid = std::string(64, 'e'), .vout = 4, .satoshis = 1, .lockingScript = coinAddress.lockingScript()};
  const Value notAScript = Value::map({{"lockingScript", "51"}, {"satoshis", "1"}});
  // Written by hand as a plain map, because a `PushDropOutput` checks its script and could not
  // carry this one into `outputSpec`.
  const Value badOutput =
      Value::map({{"action", "create"}, {"outputs", Value::list({notAScript})}, {"spends", Value::emptyList()}});
  const PluginOutputSpec create = PushDropPlugin::outputSpec(std::nullopt, {}, {PushDropOutput(tokenScript())});
  const PluginOutputSpec spendNonToken = PushDropPlugin::outputSpec(std::nullopt, {notAToken});
  struct Case {
    const char* name;
    PluginTransactionRequest request;
    std::string expected;
  };
  Case cases[] = {
      {"no funding coin", request(create, {}), "Bad state: A PushDrop transaction needs a funding input for its fee"},
      {"a spend that is no token", request(spendNonToken, {funding('a', 1000)}),
       "Invalid argument(s): " + std::string(64, 'e') + ":4 is not a PushDrop token"},
      {"an output that is no token", request(create, {funding('a', 1000)}),
       "Invalid argument(s): Not a PushDrop locking script"},
  };
  // The case starts as a valid request and only its parameters are swapped, so the funding coin is
  // present and the bad output is the sole cause of failure.
  cases[2].request.params = badOutput;
  for (Case& c : cases) {
    EXPECT_EQ(errorOf([&] { (void)build(std::move(c.request)); }), c.expected) << c.name;
  }
  // All three refusals come before the signing loop, so neither key was used.
  EXPECT_EQ(coinSigner->calls + tokenSigner->calls, 0);
}

TEST_F(PushDropPluginTest, StructureCheckCountsTokenOutputs) {
  const bsv::TxOutput token{1, tokenScript()};
  const bsv::TxOutput payment{1000, coinAddress.lockingScript()};
  struct Case {
    const char* name;
    std::vector<bsv::TxOutput> outputs;
    std::string action;
    bool expected;
  };
  // "mint" is not an action the plugin lists; it shows that any name other than "spend" falls
  // under the rule of at least one token.
  const Case cases[] = {
      {"spend without token outputs", {payment}, "spend", true},
      {"spend without outputs", {}, "spend", true},
      {"spend leaving a token", {token, payment}, "spend", false},
      {"create without token outputs", {payment}, "create", false},
      {"create with a token", {payment, token}, "create", true},
      {"another action with a token", {token}, "mint", true},
  };
  for (const Case& c : cases) {
    // The check reads nothing but the outputs, so a transaction without inputs is enough.
    bsv::Transaction tx;
    tx.outputs = c.outputs;
    EXPECT_EQ(plugin.validateTransactionStructure(tx, c.action), c.expected) << c.name;
  }
}

TEST_F(PushDropPluginTest, RegistryReachesThePlugin) {
  PluginRegistry& registry = PluginRegistry::instance();
  // Registered for testnet while the fixture's own plugin is on mainnet, so the owner address
  // below tells which of the two answered.
  registry.registerPlugin(std::make_shared<PushDropPlugin>(bsv::Network::testnet));
  const bsv::Script token = PushDrop::lock({{0xca, 0xfe}, {0x05}}, tokenKeyHex);

  EXPECT_EQ(registry.identifyScript(token), std::make_optional(std::make_pair(std::string("pushdrop"),
                                                                              std::string("pushdrop"))));
  EXPECT_EQ(registry.identifyScript(coinAddress.lockingScript()), std::nullopt);

  const std::string testAddress = bsv::Address::fromPublicKey(tokenKey.publicKey(), bsv::Network::testnet).toString();
  const std::optional<Value> metadata = registry.extractMetadata("pushdrop", token);
  ASSERT_TRUE(metadata.has_value());
  EXPECT_EQ(*metadata, Value::map({{"ownerAddress", testAddress},
                                   {"lockingPublicKey", tokenKeyHex},
                                   {"fields", Value::list({"cafe", "05"})}}));
  // The same token on the mainnet plugin: the key is unchanged and only the address differs.
  EXPECT_EQ(plugin.extractMetadata(token)->requireText("ownerAddress"),
            bsv::Address::fromPublicKey(tokenKey.publicKey(), bsv::Network::mainnet).toString());
  EXPECT_EQ(registry.extractMetadata("pushdrop", coinAddress.lockingScript()), std::nullopt);

  const auto builder =
      registry.createLockBuilder(PushDropPlugin::outputSpec(std::nullopt, {}, {PushDropOutput(token)}));
  ASSERT_NE(builder, nullptr);
  EXPECT_EQ(builder->lockingScript(), token);
  // The cast checks the concrete builder, as the registry returns it only through the general
  // interface.
  const auto* pushDrop = dynamic_cast<const PushDropLockBuilder*>(builder.get());
  ASSERT_NE(pushDrop, nullptr);
  EXPECT_EQ(pushDrop->position(), LockPosition::before);
  EXPECT_EQ(pushDrop->getScriptPubkey(), token);
  const PushDropSpend spend{.txid = std::string(64, 'c'), .vout = 0, .satoshis = 1, .lockingScript = token};
  // A plugin output with spends alone has no token script to lock, and null says so without an
  // error.
  EXPECT_EQ(registry.createLockBuilder(PushDropPlugin::outputSpec(std::nullopt, {spend})), nullptr);

  EXPECT_EQ(plugin.supportedActions(), (std::vector<std::string>{"create", "spend"}));
  EXPECT_EQ(plugin.fundingUtxoCount("create"), 1);
  EXPECT_EQ(plugin.fundingUtxoCount("spend"), 1);
  // The registry is a single shared instance that outlives the fixture, so the plugin is taken out
  // again for tests that run later.
  registry.unregister("pushdrop");
}

}  // namespace pushdrop_plugin_test
}  // namespace qm::wallet
