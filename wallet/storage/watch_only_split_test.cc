/*
 * Tests the coin split against an in-memory and a database back end, both of which count their
 * storage calls. Small numbers stand for keys, and helpers turn them into addresses and locking
 * scripts, so a case reads as "keys 1 and 2 held, script 2-of-3". The fixture stores a wallet,
 * clears the counts and runs the split on the back end's event loop. The tests then compare the
 * lists by coin key and check how many reads the answer took, since skipping needless reads is
 * part of the behaviour tested.
 */
#include "wallet/storage/watch_only_split.h"

#include <gtest/gtest.h>

#include <cctype>

#include "platform/bitcoin/keys.h"
#include "platform/crypto/ec_keys.h"
#include "wallet/storage/counting_storage_test_support.h"

namespace qm::wallet {
namespace {

using testing::CountingDbBackend;
using testing::CountingInMemoryBackend;

// The number fills the last byte of an otherwise zero scalar, so 1 to 255 give distinct keys. Zero
// is no valid private key, and 257 would be cut to 1.
crypto::PublicKey keyOf(int n) {
  crypto::Bytes32 scalar{};
  scalar[31] = static_cast<std::uint8_t>(n);
  return crypto::PublicKey::fromScalar(scalar);
}

// One key has several addresses: the network and the compressed flag both change the text. The
// cases on wrong networks and uncompressed keys rely on this.
std::string addressOf(int n, bsv::Network network = bsv::Network::mainnet, bool compressed = true) {
  return bsv::Address::fromPublicKey(keyOf(n), network, compressed).toString();
}

// A single length byte followed by the data is a valid script push only up to 75 bytes. That is
// enough for public keys: 33 bytes compressed (prefix 21) or 65 uncompressed (prefix 41).
std::string push(const Bytes& data) {
  return bsv::toHex(Bytes{static_cast<std::uint8_t>(data.size())}) + bsv::toHex(data);
}

// m-of-n bare multisig over the compressed keys of the numbers given.
std::string multisig(int m, std::vector<int> keys) {
  // Script writes the small numbers 1 to 16 as the opcodes 0x51 to 0x60. For multisig(2, {1, 2,
  // 3}) the text is 52, three pushes of 33 bytes, 53 and then ae.
  std::string hex = bsv::toHex(Bytes{static_cast<std::uint8_t>(0x50 + m)});
  for (int k : keys) hex += push(keyOf(k).serialize(true));
  return hex + bsv::toHex(Bytes{static_cast<std::uint8_t>(0x50 + keys.size())}) + "ae";
}

std::string upper(std::string hex) {
  for (auto& ch : hex) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return hex;
}

std::string p2pk(int key, bool compressed) { return push(keyOf(key).serialize(compressed)) + "ac"; }

// Built from addressOf with its defaults, so p2pkh(n) pays exactly the compressed mainnet address
// that addressOf(n) returns.
std::string p2pkh(int key) {
  return bsv::Address::fromString(addressOf(key)).lockingScript().toHex();
}

// The coins share one txid, so within a test `vout` must differ to tell them apart. The address
// stays empty unless given, which leaves the script as the only clue to a coin's side.
BitcoinUtxo coin(std::int64_t vout, std::string script, std::int64_t satoshis = 1000, std::string address = "") {
  BitcoinUtxo u;
  u.txid = std::string(64, 'c');
  u.vout = vout;
  u.satoshis = satoshis;
  u.scriptPubKey = std::move(script);
  u.address = std::move(address);
  u.status = UTXOStatus::available;
  return u;
}

// Comparing keys instead of whole coins lets an expected list be written as coin(0, ""), without
// repeating scripts and amounts, while still checking the order.
std::vector<std::string> keysOf(const std::vector<BitcoinUtxo>& coins) {
  std::vector<std::string> out;
  for (const auto& c : coins) out.push_back(c.key());
  return out;
}

template <class B>
class WatchOnlySplitTest : public ::testing::Test {
 protected:
  // Blocks until the future is done, so references and pointers handed to the split need to live
  // only as long as the statement that calls this.
  template <class T>
  T run(const Future<T>& f) {
    return backend_.loop->runUntilComplete(f);
  }
  auto& store() { return backend_.storage; }

  // A wallet row of that network and kind, with key addresses the wallet
  // holds and addresses it only watches.
  void wallet(const std::string& id, std::vector<std::string> held, std::vector<std::string> watched,
              std::string network = "mainnet", std::string walletType = "hd") {
    // The row carries the two texts the split reads from it: the wallet type in the metadata and
    // the network.
    run(store().storeWallet(id, "Wallet " + id, Value::map({{"walletType", walletType}}), network));
    for (const auto& a : held) run(store().upsertAddress(id, row(a, "receive")));
    // The purpose "watch" is the word balanceSidesOf queries by; another word here would leave the
    // address unwatched.
    for (const auto& a : watched) run(store().upsertAddress(id, row(a, "watch")));
    // Must come last, or the writes above would be counted along with the reads under test.
    store().resetCounts();
  }
  static AddressMetadata row(const std::string& address, const std::string& purpose) {
    AddressMetadata a;
    a.address = address;
    a.purpose = purpose;
    a.createdAt = DateTime::utc(2024, 5, 1, 12, 0, 0);
    return a;
  }
  BalanceUtxos split(const std::string& id, std::vector<BitcoinUtxo> coins) {
    // Uses the overload that reads the wallet row itself, which is why the tests expect one
    // getWallet call per split of a list that is not empty.
    return run(splitBalanceUtxos(store(), id, std::move(coins)));
  }

  B backend_;
};

struct SplitBackendNames {
  template <class B>
  static std::string GetName(int) {
    return B::kDb ? "Db" : "InMemory";
  }
};

using SplitBackends = ::testing::Types<CountingInMemoryBackend, CountingDbBackend>;
// Instantiates each typed test below once per back end, so both have to give the same sides with
// the same number of calls.
TYPED_TEST_SUITE(WatchOnlySplitTest, SplitBackends, SplitBackendNames);

TYPED_TEST(WatchOnlySplitTest, AnEmptyListReadsNothing) {
  // The wallet does have a watch address, so the empty result comes from the empty input and not
  // from an empty wallet.
  this->wallet("w1", {}, {addressOf(9)});
  const BalanceUtxos s = this->split("w1", {});
  EXPECT_TRUE(s.signable.empty());
  EXPECT_TRUE(s.watchOnly.empty());
  EXPECT_TRUE(s.needingOtherSignatures.empty());
  EXPECT_EQ(s.watchOnlySatoshis(), BigInt(0));
  // Counts cannot be negative, so a sum of 0 shows that none of the three reads took place.
  EXPECT_EQ(this->store().calls("getWallet") + this->store().calls("getAddressesByPurpose") +
                this->store().calls("checkAddresses"),
            0);
}

TYPED_TEST(WatchOnlySplitTest, AnExtendedPublicKeyWalletWatchesEveryCoin) {
  // Both key addresses are stored as held, yet the coins must come out as watch-only: the wallet
  // type outweighs the addresses.
  this->wallet("w1", {addressOf(1), addressOf(2)}, {}, "mainnet", "xpub");
  const BalanceUtxos s = this->split(
      "w1", {coin(0, p2pkh(1), 300, addressOf(1)), coin(1, multisig(1, {1, 2}), 200), coin(2, p2pk(1, true), 100)});
  EXPECT_EQ(keysOf(s.watchOnly), keysOf({coin(0, ""), coin(1, ""), coin(2, "")}));
  EXPECT_TRUE(s.signable.empty());
  EXPECT_TRUE(s.needingOtherSignatures.empty());
  // 300 + 200 + 100, the amounts of the three coins.
  EXPECT_EQ(s.watchOnlySatoshis(), BigInt(600));
  EXPECT_EQ(this->store().calls("getWallet"), 1);
  EXPECT_EQ(this->store().calls("getAddressesByPurpose"), 0);
  EXPECT_EQ(this->store().calls("checkAddresses"), 0);
}

TYPED_TEST(WatchOnlySplitTest, PlainCoinsWithoutWatchAddressesAreSignableWithoutAskingForKeys) {
  this->wallet("w1", {addressOf(1)}, {});
  // A script that does not parse counts as an ordinary one.
  const BalanceUtxos s =
      this->split("w1", {coin(0, p2pkh(1), 1000, addressOf(1)), coin(1, "zz"), coin(2, p2pkh(5), 10, addressOf(5))});
  // Coin 2 pays address 5, which the wallet does not hold, and is still signable: for plain
  // scripts the split looks only at watch addresses and does not ask who owns the coin.
  EXPECT_EQ(keysOf(s.signable), keysOf({coin(0, ""), coin(1, ""), coin(2, "")}));
  EXPECT_EQ(this->store().calls("getWallet"), 1);
  EXPECT_EQ(this->store().calls("getAddressesByPurpose"), 1);
  EXPECT_EQ(this->store().calls("checkAddresses"), 0);
}

TYPED_TEST(WatchOnlySplitTest, EachCoinByTheKeysTheWalletHoldsAndWatches) {
  // The order of these names must match the two arrays in the loop below, which are indexed by it.
  enum Group { signable, watchOnly, needing };
  struct Case {
    const char* name;
    std::vector<std::string> held;
    std::vector<std::string> watched;
    std::string script;
    std::string address;
    Group expected;
    int checks;  // calls of checkAddresses
    std::string network = "mainnet";
  };
  const auto test = bsv::Network::testnet;
  // Some call counts need explaining. The pay-to-public-key coin with a watched key still costs
  // one lookup, because only one of its key's addresses is watched and the other remains a
  // candidate. The "51ae" row has a watch address, so the split goes through the coin-by-coin pass
  // instead of the shortcut, yet asks nothing because no key was parsed. Under the wrong network
  // the held testnet addresses never match the mainnet ones derived from the script.
  const Case cases[] = {
      {"2-of-3, two keys held", {addressOf(1), addressOf(2)}, {}, multisig(2, {1, 2, 3}), "", signable, 1},
      {"2-of-3, one key held", {addressOf(1)}, {}, multisig(2, {1, 2, 3}), "", needing, 1},
      {"2-of-3, one key watched and one other held", {addressOf(1)}, {addressOf(3)}, multisig(2, {1, 2, 3}), "",
       watchOnly, 1},
      {"2-of-3 in upper case, two keys held", {addressOf(1), addressOf(3)}, {}, upper(multisig(2, {1, 2, 3})), "",
       signable, 1},
      {"2-of-3 on the test network", {addressOf(1, test), addressOf(2, test)}, {}, multisig(2, {1, 2, 3}), "",
       signable, 1, "testnet"},
      {"2-of-3 read with the wrong network", {addressOf(1, test), addressOf(2, test)}, {}, multisig(2, {1, 2, 3}),
       "", needing, 1, "mainnet"},
      {"P2PK uncompressed, its uncompressed address held", {addressOf(4, bsv::Network::mainnet, false)}, {},
       p2pk(4, false), "", signable, 1},
      {"P2PK compressed, its uncompressed address held", {addressOf(4, bsv::Network::mainnet, false)}, {},
       p2pk(4, true), "", signable, 1},
      {"P2PK, neither address held", {addressOf(1)}, {}, p2pk(4, false), "", needing, 1},
      {"P2PK whose key is watched", {}, {addressOf(4)}, p2pk(4, true), addressOf(4), watchOnly, 1},
      {"P2PKH paying a watch address", {addressOf(1)}, {addressOf(2)}, p2pkh(2), addressOf(2), watchOnly, 0},
      {"P2PKH beside a watch address", {addressOf(1)}, {addressOf(2)}, p2pkh(1), addressOf(1), signable, 0},
      {"multisig tail that does not parse", {}, {addressOf(2)}, "51ae", "", signable, 0},
      {"P2PK in upper case, its address held", {addressOf(4)}, {}, upper(p2pk(4, true)), "", signable, 1},
      {"P2PKH in upper case paying a watch address", {addressOf(1)}, {addressOf(2)}, upper(p2pkh(2)), addressOf(2),
       watchOnly, 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    // Each case gets its own wallet id, because one back end serves the whole table and addresses
    // of earlier cases would otherwise mix in.
    const std::string id = "w" + std::to_string(++n);
    this->wallet(id, c.held, c.watched, c.network);
    const BalanceUtxos s = this->split(id, {coin(0, c.script, 700, c.address)});
    const std::vector<BitcoinUtxo>* lists[] = {&s.signable, &s.watchOnly, &s.needingOtherSignatures};
    // Checks the two other lists for being empty too, so a coin that was listed twice would be
    // noticed.
    for (int g = 0; g < 3; ++g) EXPECT_EQ(lists[g]->size(), g == c.expected ? 1u : 0u) << c.name << " list " << g;
    EXPECT_EQ(this->store().calls("checkAddresses"), c.checks) << c.name;
    // Has to be checked before the direct getWallet call below, which raises the count; the next
    // case clears it again.
    EXPECT_EQ(this->store().calls("getWallet"), 1) << c.name;
    // The same side when only the sides are asked for, over the row read.
    const BitcoinUtxo one = coin(0, c.script, 700, c.address);
    const std::optional<Value> walletRow = this->run(this->store().getWallet(id));
    // The coin is passed by pointer, so `one` has to stay alive until this run returns.
    const std::vector<BalanceSide> sides = this->run(balanceSidesOf(this->store(), id, {&one}, walletRow));
    const BalanceSide expected[] = {BalanceSide::signable, BalanceSide::watchOnly,
                                    BalanceSide::needingOtherSignatures};
    EXPECT_EQ(sides, std::vector<BalanceSide>{expected[c.expected]}) << c.name;
  }
}

TYPED_TEST(WatchOnlySplitTest, EveryCoinLandsOnceInInputOrderAndCandidatesAreAskedOnce) {
  this->wallet("w1", {addressOf(1), addressOf(2)}, {addressOf(7)});
  // The amounts are powers of two, so a sum tells which coins it holds. The candidates are the
  // keys 3, 4, 1, 2 and 5; key 1 is named by three scripts, and key 7 is left out because it is
  // watched.
  const BalanceUtxos s = this->split("w1", {
                                               coin(0, multisig(1, {3, 4}), 1),          // needing
                                               coin(1, p2pkh(7), 2, addressOf(7)),       // watch-only
                                               coin(2, multisig(2, {1, 2}), 4),          // signable
                                               coin(3, p2pk(1, true), 8),                // signable
                                               coin(4, multisig(2, {1, 7}), 16),         // watch-only
                                               coin(5, p2pkh(1), 32, addressOf(1)),      // signable
                                               coin(6, p2pk(5, true), 64),               // needing
                                           });
  EXPECT_EQ(keysOf(s.signable), keysOf({coin(2, ""), coin(3, ""), coin(5, "")}));
  EXPECT_EQ(keysOf(s.watchOnly), keysOf({coin(1, ""), coin(4, "")}));
  EXPECT_EQ(keysOf(s.needingOtherSignatures), keysOf({coin(0, ""), coin(6, "")}));
  // 2 + 16, coins 1 and 4: no other subset of these amounts gives 18.
  EXPECT_EQ(s.watchOnlySatoshis(), BigInt(18));
  EXPECT_EQ(this->store().calls("checkAddresses"), 1);
}

TYPED_TEST(WatchOnlySplitTest, TheNotesSayWhatIsLeftOutAndWhy) {
  this->wallet("w1", {addressOf(1)}, {addressOf(2)});
  const SignableUtxos s = this->run(splitWatchOnlyUtxos(
      this->store(), "w1",
      {coin(0, p2pkh(2), 1000, addressOf(2)), coin(1, p2pkh(2), 500, addressOf(2)), coin(2, p2pkh(1), 9, addressOf(1))}));
  EXPECT_EQ(keysOf(s.signable), keysOf({coin(2, "")}));
  // 1000 + 500; the signable coin's 9 satoshis must not be counted.
  EXPECT_EQ(s.watchOnlySatoshis(), BigInt(1500));
  const std::string watchText = " (1500 satoshis in 2 UTXO(s) are watch-only funds: the wallet holds no key for them)";
  EXPECT_EQ(s.watchOnlyNote(), watchText);
  // With no coin needing other signatures, the longer note adds nothing to the watch-only text.
  EXPECT_EQ(s.excludedNote(), watchText);

  // A 2-of-2 script over keys 1 and 3 with only key 1 held: one signature short, and no watched
  // key to make it watch-only.
  const SignableUtxos multi = this->run(splitWatchOnlyUtxos(this->store(), "w1", {coin(0, multisig(2, {1, 3}), 700)}));
  EXPECT_EQ(multi.watchOnlyNote(), "");
  EXPECT_EQ(multi.excludedNote(),
            " (700 satoshis in 1 UTXO(s) need signatures the wallet does not hold: it cannot spend them alone)");

  // Joins two results by hand to get both kinds of left-out coins. This works because the notes
  // are computed from the lists at each call and not stored.
  SignableUtxos both = s;
  both.needingOtherSignatures = multi.needingOtherSignatures;
  EXPECT_EQ(both.excludedNote(),
            watchText + " (700 satoshis in 1 UTXO(s) need signatures the wallet does not hold: it cannot spend them alone)");
}

}  // namespace
}  // namespace qm::wallet
