// Wallet creation through the aggregate with the real key book.

#include <gtest/gtest.h>

#include "platform/bitcoin/mnemonic.h"
#include "platform/value/hex.h"
#include "wallet/core/bitcoin_wallet_aggregate.h"
#include "wallet/core/wallet_aggregate_test_support.h"
#include "wallet/core/wallet_keys.h"
#include "wallet/core/wallet_keys_test_support.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/model/bip32.h"

namespace qm::wallet {
namespace {

using testing_keys::kMainWif;
using testing_keys::p2pkhOf;
using testing_keys::vectorPhrase;
using testing_keys::vectorXpriv;

// Puts the real WalletKeys in place of the base fixture's key book, over the same secure storage
// and journal. A creation command then passes through the aggregate and the book together, and a
// test can compare the reply, the stored entries and the journal.
class WalletKeysAggregateTest : public testing::WalletAggregateTest {
 protected:
  // The factory keeps the aggregate it builds in the fixture's wallet pointer, so a test can read
  // the state after sending without asking the actor. Each spawn replaces that pointer. The lambda
  // holds this, so the fixture must outlive the factory's call.
  std::shared_ptr<runtime::LocalActorRef> spawnWithKeys(const std::string& walletId = "w1") {
    return run(system->spawn(BitcoinWalletAggregate::actorName(walletId), [this, walletId] {
      wallet = std::make_shared<BitcoinWalletAggregate>(walletId, journal, realKeys);
      return wallet;
    }));
  }
  // Takes the fields by value, so a table's const case stays intact while name and network are
  // filled in. The network reaches the aggregate through the metadata entry alone.
  static std::shared_ptr<CreateWalletCommand> createWith(CreateWalletFields fields, std::string network = "mainnet",
                                                         std::string walletId = "w1") {
    fields.walletName = "Main";
    fields.walletMetadata = Value::map({{"network", network}});
    return std::make_shared<CreateWalletCommand>(walletId, std::move(fields));
  }
  // Lists the entries in the order of keyMaterialKeys, which is why the expected vectors name the
  // phrase before the account key. It tests presence, not content.
  std::vector<std::string> storedKeysOf(const std::string& walletId) {
    std::vector<std::string> present;
    for (const auto& key : KeyMaterialNames::keyMaterialKeys(walletId)) {
      if (run(secureStorage->getString(key))) present.push_back(key);
    }
    return present;
  }
  // Keeps a missing entry (nullopt) apart from a stored text, which the WIF case relies on.
  std::optional<std::string> stored(const std::string& key) {
    auto value = run(secureStorage->getString(key));
    if (!value) return std::nullopt;
    return std::string(secretTextView(*value));
  }

  // Built when the fixture is constructed, right after the base class: the base must have set
  // secureStorage by then, because the book holds on to the pointer it gets here.
  std::shared_ptr<WalletKeys> realKeys =
      std::make_shared<WalletKeys>(std::make_shared<SvCryptoService>(), secureStorage);
};

// The expected roots are worked out without the book. Each case has a wallet id of its own because
// the cases share one store and one journal; under a common id the journal length would grow past
// 1.
TEST_F(WalletKeysAggregateTest, CreationFromEachKindOfKeyMaterial) {
  const auto seed = bsv::bip39::mnemonicToSeed(vectorPhrase(), "");
  const auto master = Bip32::masterFromSeed(hexEncode(seed.view()), bsv::Network::mainnet);
  const auto xpriv = bsv::ExtendedPrivateKey::fromString(vectorXpriv());
  // Neither step of m/0/0 is hardened, so the public key alone leads to the same address as the
  // private one.
  const auto rootBelow = [](const bsv::ExtendedPrivateKey& k) {
    return p2pkhOf(Bip32::derivePublicPath(k.publicKey(), "m/0/0").publicKey());
  };
  struct Case {
    const char* name;
    std::string walletId;
    CreateWalletFields fields;
    WalletType type;
    std::string root;
    std::vector<std::string> keys;
    std::optional<std::string> account;
  };
  const Case cases[] = {
      {"phrase",
       "p1",
       {.mnemonic = secretText(vectorPhrase())},
       WalletType::hd,
       rootBelow(master),
       {"wallet_mnemonic_p1", "wallet_hdpubkey_p1"},
       master.publicKey().toString()},
      {"xpriv",
       "x1",
       {.xpriv = secretText(vectorXpriv())},
       WalletType::xpriv,
       rootBelow(xpriv),
       {"wallet_xpriv_x1", "wallet_hdpubkey_x1"},
       xpriv.publicKey().toString()},
      {"wif",
       "k1",
       {.wif = secretText(kMainWif)},
       WalletType::wif,
       p2pkhOf(bsv::fromWif(kMainWif).key.publicKey()),
       {"wallet_wif_k1"},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto ref = spawnWithKeys(c.walletId);
    // The cases share the inbox: without this the second case would count two creation replies.
    inbox.messages.clear();
    send(ref, createWith(c.fields, "mainnet", c.walletId));
    const auto replies = inbox.of<WalletCreatedResponse>();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_TRUE(replies[0]->success) << replies[0]->error.value_or("");
    EXPECT_EQ(replies[0]->rootAddress, c.root);
    EXPECT_EQ(storedKeysOf(c.walletId), c.keys);
    EXPECT_EQ(stored("wallet_hdpubkey_" + c.walletId), c.account);
    EXPECT_EQ(journalLength(c.walletId), 1);
    EXPECT_EQ(wallet->state()->walletType(), c.type);
    EXPECT_EQ(wallet->state()->rootAddress(), c.root);
  }
}

// A refusal must come before the first write, so both the store and the journal stay empty for
// that wallet id.
TEST_F(WalletKeysAggregateTest, RefusedCreationsWriteNothingAndShowNoSecret) {
  // The same private key in the other network's form, so that only the network can be the ground
  // for refusal.
  const std::string testWif = bsv::toWif(bsv::fromWif(kMainWif).key, bsv::Network::testnet);
  std::string damagedWif = kMainWif;
  // Swapping in 'b' when the character is already 'a' makes sure the text changes. WIF and
  // extended keys carry a Base58Check checksum, so the changed text no longer parses.
  damagedWif[20] = damagedWif[20] == 'a' ? 'b' : 'a';
  std::string damagedXpriv = vectorXpriv();
  damagedXpriv[40] = damagedXpriv[40] == 'a' ? 'b' : 'a';
  struct Case {
    const char* name;
    std::string walletId;
    CreateWalletFields fields;
    std::string network;
    std::string error;  // its beginning
    std::string secret;
  };
  const Case cases[] = {
      {"no key material", "r1", {}, "mainnet", "Bad state: No key material: ", ""},
      {"all three empty",
       "r2",
       {.mnemonic = crypto::SecretBytes(), .wif = crypto::SecretBytes(), .xpriv = crypto::SecretBytes()},
       "mainnet",
       "Bad state: No key material: ",
       ""},
      {"a wif of the other network",
       "r3",
       {.wif = secretText(testWif)},
       "mainnet",
       "Bad state: WIF network type does not match wallet network type",
       testWif},
      {"an xpriv of the other network",
       "r4",
       {.xpriv = secretText(vectorXpriv())},
       "testnet",
       "Bad state: XPRIV network type does not match wallet network type",
       vectorXpriv()},
      {"a damaged wif", "r5", {.wif = secretText(damagedWif)}, "mainnet", "FormatException: ", damagedWif},
      {"a damaged xpriv", "r6", {.xpriv = secretText(damagedXpriv)}, "mainnet", "FormatException: ", damagedXpriv},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Installed before the spawn, so it also hears what is logged while the actor starts.
    LogCapture capture;
    auto ref = spawnWithKeys(c.walletId);
    inbox.messages.clear();
    send(ref, createWith(c.fields, c.network, c.walletId));
    const auto replies = inbox.of<WalletCreatedResponse>();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_FALSE(replies[0]->success);
    const std::string error = replies[0]->error.value_or("");
    EXPECT_TRUE(error.starts_with(c.error)) << error;
    EXPECT_TRUE(storedKeysOf(c.walletId).empty());
    EXPECT_EQ(journalLength(c.walletId), 0);
    // Searching for an empty text finds it at position 0, so the cases without a secret have to
    // skip these checks.
    if (!c.secret.empty()) {
      EXPECT_EQ(error.find(c.secret), std::string::npos);
      for (const auto& line : capture.lines()) EXPECT_EQ(line.find(c.secret), std::string::npos) << line;
    }
  }
}

// BIP-39 hashes the phrase's text into a seed, so a mistyped phrase gives a working wallet with
// other keys and no error.
TEST_F(WalletKeysAggregateTest, APhraseWithOneCharacterChangedMakesAWalletAndIsNeverShown) {
  // The phrase is not checked against the word list: it makes another wallet.
  LogCapture capture;
  std::string phrase = vectorPhrase();
  phrase[3] = 'a';  // "abaadon ..."
  auto ref = spawnWithKeys();
  send(ref, createWith({.mnemonic = secretText(phrase)}));
  const auto replies = inbox.of<WalletCreatedResponse>();
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_TRUE(replies[0]->success);
  for (const auto& line : capture.lines()) EXPECT_EQ(line.find(phrase), std::string::npos) << line;
  // The reply's printed form is searched as well, since it could end up in a log.
  EXPECT_EQ(replies[0]->toString().find(phrase), std::string::npos);
}

}  // namespace
}  // namespace qm::wallet
