/*
 * Checks how WalletKeys takes in a lock key, keeps it in the secure store and hands it back for
 * signing. addLockKey compares the WIF key with the wallet state, writes the JSON entry and
 * answers with the event, which it does not apply itself. A test that adds a key again must
 * therefore apply the event and pass the rebuilt state. The other tests cover refused keys, absent
 * keys and unreadable entries, where no key text may reach an error or a log line.
 */
#include <gtest/gtest.h>

#include "platform/value/hex.h"
#include "wallet/core/lock_keys.h"
#include "wallet/core/wallet_keys.h"
#include "wallet/core/wallet_keys_test_support.h"

namespace qm::wallet {
namespace {

using namespace testing_keys;

class LockKeyTest : public WalletKeysFixture {
 protected:
  // Stores the extended key that root_ holds, so the store and the members describe one wallet. A
  // put does not count as a write, which keeps the write counts to the book's own.
  void SetUp() override { store_->put("wallet_xpriv_w1", vectorXpriv(), *loop_); }

  std::shared_ptr<const WalletState> wallet(StateSpec spec = {}) {
    // Turns the hd kind into xpriv to match the entry SetUp stores; other kinds, such as xpub in
    // Refusals, pass through. The root address is replaced whatever the spec says.
    if (spec.type == WalletType::hd) spec.type = WalletType::xpriv;
    spec.rootAddress = p2pkhOf(root_.derivePath("m/0/0").privateKey().publicKey());
    return makeState(spec);
  }
  std::shared_ptr<AddLockKeyCommand> add(std::string_view wif) {
    return std::make_shared<AddLockKeyCommand>("w1", AddLockKeyFields{secretText(wif)});
  }

  const bsv::ExtendedPrivateKey root_ = bsv::ExtendedPrivateKey::fromString(vectorXpriv());
  // 63 zeros and a 7 make the 64 hex digits of a 32-byte key with the value 7. It must stay
  // declared above the next three members, which are initialised from it in declaration order.
  const crypto::PrivateKey lock_ = crypto::PrivateKey::fromHex(std::string(63, '0') + "7");
  const std::string mainWif_ = bsv::toWif(lock_, bsv::Network::mainnet);
  const std::string testWif_ = bsv::toWif(lock_, bsv::Network::testnet);
  const std::string address_ = p2pkhOf(lock_.publicKey());
};

TEST_F(LockKeyTest, AddingTheSameKeyTwiceJournalsAndWritesOnce) {
  auto state = wallet();
  const auto first = await(keys_->addLockKey(state, *add(mainWif_)));
  EXPECT_EQ(first.address, address_);
  ASSERT_EQ(first.events.size(), 1u);
  EXPECT_EQ(dynamic_cast<const LockKeyAddedEvent&>(*first.events[0]).address, address_);
  // The state stands at version 5 and the event takes the next one, 6.
  EXPECT_EQ(first.events[0]->version(), 6);
  EXPECT_EQ(store_->writes["wallet_lockkeys_w1"], 1);
  EXPECT_EQ(store_->text("wallet_lockkeys_w1", *loop_), "{\"" + address_ + "\":\"" + mainWif_ + "\"}");

  WalletStateBuilder b = state->toBuilder();
  // Applying the event marks the address as adopted in the metadata. With the old state the next
  // call would find it neither adopted nor taken and would answer a second event.
  LockKeys::applyLockKeyAdded(b, dynamic_cast<const LockKeyAddedEvent&>(*first.events[0]));
  EXPECT_EQ(b.version, 5) << "the version is left alone";
  state = std::make_shared<const WalletState>(std::move(b).build());
  EXPECT_EQ(state->addresses()[address_], std::optional<std::string>("Lock key"));
  EXPECT_TRUE(LockKeys::lockKeyAddresses(state->metadata()).contains(address_));

  // Adopted means no event, and an equal stored WIF means no write; the address is answered all
  // the same.
  const auto second = await(keys_->addLockKey(state, *add(mainWif_)));
  EXPECT_EQ(second.address, address_);
  EXPECT_TRUE(second.events.empty());
  EXPECT_EQ(store_->writes["wallet_lockkeys_w1"], 1);

  // Adopted again in another form (uncompressed) for the same address: the
  // stored key is rewritten, nothing journaled.
  const std::string uncompressed = bsv::toWif(lock_, bsv::Network::mainnet, false);
  const auto third = await(keys_->addLockKey(state, *add(uncompressed)));
  EXPECT_TRUE(third.events.empty());
  EXPECT_EQ(store_->writes["wallet_lockkeys_w1"], 2);

  // The lock key signs for its address whatever HD path is given.
  EXPECT_EQ(await(keys_->privateKeyForAddress(address_, "w1", state, HdKeyPath{3})), lock_);
  EXPECT_EQ(await(keys_->privateKeyForAddress(address_, "w1", state)), lock_);
}

// The store keeps one JSON object for the whole wallet, so adding a key reads all entries and
// writes them back with the new one at the end. Writing just the new key would lose the others.
TEST_F(LockKeyTest, OtherKeysAreKeptInTheirOrder) {
  const crypto::PrivateKey other = crypto::PrivateKey::fromHex(std::string(63, '0') + "8");
  store_->put("wallet_lockkeys_w1",
              jsonEncode(Value::map({{p2pkhOf(other.publicKey()), bsv::toWif(other, bsv::Network::mainnet)}})), *loop_);
  await(keys_->addLockKey(wallet(), *add(mainWif_)));
  const Value stored = jsonDecode(*store_->text("wallet_lockkeys_w1", *loop_));
  EXPECT_EQ(stored.asMap().keys(), (std::vector<std::string>{p2pkhOf(other.publicKey()), address_}));
}

// The checks run in a fixed order: watch-only wallet, WIF form, network, address already in use.
// For example, a main-network key on regtest fails at the network check and its address is not
// looked at.
TEST_F(LockKeyTest, Refusals) {
  // The wallet's own key at index 3. Its address is listed without a lock_keys record, so it
  // counts as taken and not as adopted.
  const std::string receive = p2pkhOf(root_.derivePath("m/0/3").privateKey().publicKey());
  const crypto::PrivateKey own = root_.derivePath("m/0/3").privateKey();
  struct Case {
    const char* name;
    StateSpec spec;
    std::string wif;
    std::string error;
  };
  const Case cases[] = {
      {"an HD receive address",
       {.addresses = {receive}},
       bsv::toWif(own, bsv::Network::mainnet),
       "Bad state: The lock key's address " + receive + " is already one of wallet w1's"},
      {"a watched address",
       {.watched = {address_}},
       mainWif_,
       "Bad state: The lock key's address " + address_ + " is already one of wallet w1's"},
      {"a test-network key on the main network",
       {},
       testWif_,
       "Invalid argument(s): The lock key is for another network than wallet w1 (mainnet)"},
      {"a main-network key on regtest",
       {.network = "regtest"},
       mainWif_,
       "Invalid argument(s): The lock key is for another network than wallet w1 (regtest)"},
      {"an xpub wallet",
       {.type = WalletType::xpub},
       mainWif_,
       "Bad state: Wallet w1 is watch-only and cannot hold a lock key"},
      {"not a WIF key", {}, "lock", "Invalid argument(s): The lock key is not a WIF-encoded private key: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string text = failure(keys_->addLockKey(wallet(c.spec), *add(c.wif)));
    EXPECT_TRUE(text.starts_with(c.error)) << text;
  }
  // The one store serves all the cases, so a write by any of them would show here. Indexing the
  // map instead would insert the entry.
  EXPECT_EQ(store_->writes.count("wallet_lockkeys_w1"), 0u) << "nothing stored for a refused key";

  // A test-network key on a regtest wallet is accepted, at its test-network address.
  const auto regtest = await(keys_->addLockKey(wallet({.network = "regtest"}), *add(testWif_)));
  EXPECT_EQ(regtest.address, p2pkhOf(lock_.publicKey(), bsv::Network::testnet));
  EXPECT_EQ(regtest.events.size(), 1u);
}

TEST_F(LockKeyTest, AKeyThatIsNotStored) {
  const crypto::PrivateKey other = crypto::PrivateKey::fromHex(std::string(63, '0') + "8");
  store_->put("wallet_lockkeys_w1",
              jsonEncode(Value::map({{p2pkhOf(other.publicKey()), bsv::toWif(other, bsv::Network::mainnet)}})), *loop_);
  EXPECT_EQ(failure(keys_->lockKey("w1", address_)),
            "Bad state: Lock key " + address_ + " of wallet w1 is not in secure storage");
  // The state calls the address a lock key but the store has no key for it: this must fail, not
  // fall back to an HD key.
  const auto state = wallet({.metadata = FrozenMap::of({{"lock_keys", Value::map({{address_, true}})}})});
  EXPECT_EQ(failure(keys_->privateKeyForAddress(address_, "w1", state)),
            "Bad state: Lock key " + address_ + " of wallet w1 is not in secure storage");
  // A wallet without any entry reads as an empty map and ends in the same error.
  EXPECT_EQ(failure(keys_->lockKey("w2", address_)),
            "Bad state: Lock key " + address_ + " of wallet w2 is not in secure storage");
}

TEST_F(LockKeyTest, LockKeysNeverShowInFailuresOrLogs) {
  // A damaged key given, and a damaged store.
  std::string damaged = mainWif_;
  damaged[10] = damaged[10] == 'a' ? 'b' : 'a';
  const std::string given = failure(keys_->addLockKey(wallet(), *add(damaged)));
  EXPECT_TRUE(given.starts_with("Invalid argument(s): The lock key is not a WIF-encoded private key: ")) << given;
  EXPECT_EQ(given.find(damaged), std::string::npos) << given;

  const std::string broken = "{\"" + address_ + "\":\"" + mainWif_ + "\"";  // no closing brace
  store_->put("wallet_lockkeys_w1", broken, *loop_);
  const std::string read = failure(keys_->lockKey("w1", address_));
  EXPECT_EQ(read, "Bad state: The lock keys of wallet w1 in secure storage are not a JSON object of texts");
  // Valid JSON whose value is a list, not a text. Adding fails while reading, before its write, so
  // the damaged entry is not overwritten.
  store_->put("wallet_lockkeys_w1", "{\"" + address_ + "\":[\"" + mainWif_ + "\"]}", *loop_);
  EXPECT_EQ(failure(keys_->addLockKey(wallet(), *add(mainWif_))), read);
  // Now the object is well formed and the WIF inside is not: storedLockKeys accepts it and the WIF
  // parser fails later, in lockKey.
  store_->put("wallet_lockkeys_w1", "{\"" + address_ + "\":\"" + damaged + "\"}", *loop_);
  const std::string parsed = failure(keys_->lockKey("w1", address_));
  EXPECT_NE(parsed, "");
  EXPECT_EQ(parsed.find(damaged), std::string::npos) << parsed;
  for (const auto& line : logs_.lines()) {
    EXPECT_EQ(line.find(mainWif_), std::string::npos) << line;
    EXPECT_EQ(line.find(damaged), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace qm::wallet
