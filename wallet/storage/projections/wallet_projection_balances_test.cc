// The balances and counts the wallet projection keeps on the wallet row, on
// both read-model back ends.

#include <gtest/gtest.h>

#include "platform/bitcoin/keys.h"
#include "platform/crypto/ec_keys.h"
#include "wallet/storage/projections/wallet_projection.h"
#include "wallet/storage/projections/wallet_projection_test_support.h"

namespace qm::wallet {
namespace {

using runtime::EventPtr;
using testing::at;
using testing::when;

// Sets just the last byte of the private scalar, so n must lie between 1 and 255: 0 and 256 both
// leave the scalar all zero, which is not a valid private key. The same number gives the same key
// each time, which lets the tests name keys, addresses and scripts by small numbers.
crypto::PublicKey balancesKeyOf(int n) {
  crypto::Bytes32 scalar{};
  scalar[31] = static_cast<std::uint8_t>(n);
  return crypto::PublicKey::fromScalar(scalar);
}

std::string balancesAddressOf(int n) {
  return bsv::Address::fromPublicKey(balancesKeyOf(n), bsv::Network::mainnet).toString();
}

// m-of-n bare multisig over the compressed keys of the numbers given.
std::string multisig(int m, std::vector<int> keys) {
  // The count m and, at the end, the number of keys become small-number opcodes by adding 0x50,
  // which holds for 1 to 16. Each key is preceded by its push length, hex 21 for the 33 bytes of a
  // compressed key. For multisig(2, {1, 5}) the script reads 52, 21 key1, 21 key5, 52, ae.
  std::string hex = bsv::toHex(Bytes{static_cast<std::uint8_t>(0x50 + m)});
  for (int k : keys) hex += "21" + bsv::toHex(balancesKeyOf(k).serialize(true));
  return hex + bsv::toHex(Bytes{static_cast<std::uint8_t>(0x50 + keys.size())}) + "ae";
}

// The root is the address of key 1, the same key a CoinSpec pays by default, so a plain coin
// belongs to the wallet. The "theme" entry has no part in the balances; it is there so that tests
// can see that later metadata writes keep it.
EventPtr balancesCreated(const std::string& walletId) {
  return std::make_shared<WalletCreatedEvent>(
      walletId,
      WalletCreatedEvent::Fields{.walletName = "Savings",
                                 .rootAddress = balancesAddressOf(1),
                                 .walletMetadata = Value::map({{"network", "mainnet"}, {"theme", "dark"}})},
      when(0));
}

EventPtr watching(const std::string& walletId, const std::string& address) {
  return std::make_shared<WatchAddressAddedEvent>(
      walletId, WatchAddressAddedEvent::Fields{.address = address, .scriptType = "p2pkh", .registeredAt = at(0)},
      when(1));
}

// The cases fill this by position, so reordering the fields changes their meaning. {1000} alone is
// an available coin of 1000 satoshis at height 100 paid to key 1; a case that needs a script must
// also spell out status, height and key.
struct CoinSpec {
  std::int64_t satoshis;
  UTXOStatus status = UTXOStatus::available;
  std::optional<std::int64_t> height = 100;
  int key = 1;  // the paid key's number (P2PKH to its address)
  std::string script = {};  // replaces the P2PKH script when set
  bool plugin = false;
};

// All coins share one txid, so vout alone tells them apart: two coins of one wallet built with the
// same vout would be the same outpoint.
BitcoinUtxo coinOf(const CoinSpec& s, std::int64_t vout) {
  BitcoinUtxo u;
  u.txid = std::string(64, 'a');
  u.vout = vout;
  u.satoshis = s.satoshis;
  // A coin with a script of its own carries no address, so whether the wallet can spend it has to
  // be found from the script.
  u.address = s.script.empty() ? balancesAddressOf(s.key) : "";
  u.scriptPubKey = s.script.empty() ? bsv::Address::fromString(u.address).lockingScript().toHex() : s.script;
  u.status = s.status;
  u.blockHeight = s.height;
  // Confirmations follow the height, and a spending txid is set just for spent coins, so a spec
  // cannot describe a coin that contradicts itself on these points.
  u.confirmations = s.height ? 1 : 0;
  if (s.status == UTXOStatus::spent) u.spentInTxId = std::string(64, 'f');
  if (s.plugin) u.pluginMetadata = Value::map({{"pluginId", "hodlocker"}});
  u.createdAt = at(static_cast<int>(vout));
  u.updatedAt = u.createdAt;
  return u;
}

template <class R>
class WalletProjectionBalances : public testing::WalletProjectionTest<R> {};
TYPED_TEST_SUITE(WalletProjectionBalances, testing::Rigs, testing::RigNames);

TYPED_TEST(WalletProjectionBalances, EveryBalanceAndCountFromTheCoinRows) {
  // Balances are text and counts are integers, as the metadata holds them; the comparisons below
  // depend on that difference in type.
  struct Numbers {
    std::string confirmed, unconfirmed, reserved, total, watchOnly;
    std::int64_t notSpendableAlone, utxos, available, reservedCount, spent;
  };
  struct Case {
    const char* name;
    std::vector<CoinSpec> coins;
    std::vector<int> watchedKeys;
    Numbers expected;
  };
  const UTXOStatus available = UTXOStatus::available;
  // In the first case 1000 has a height and is confirmed, 500 has none and is unconfirmed, and 200
  // is reserved and stays out of the total of 1500. The pending coin still counts as available,
  // giving 2. In the watch-only case 1000 + 500 + 25 = 1525 lands in watchOnlyBalance, the
  // reserved coin included, and the available and reserved counts stay 0. The 2-of-2 coin needs
  // key 5 as well, so its 700 enters no balance, though utxoCount includes it.
  const Case cases[] = {
      {"confirmed, unconfirmed and reserved",
       {{1000}, {500, UTXOStatus::pending, std::nullopt}, {200, UTXOStatus::reserved, std::nullopt}},
       {},
       {"1000", "500", "200", "1500", "0", 0, 3, 2, 1, 0}},
      {"only the block height decides between confirmed and unconfirmed",
       {{300, UTXOStatus::pending, 90}, {40, available, std::nullopt}},
       {},
       {"300", "40", "0", "340", "0", 0, 2, 2, 0, 0}},
      {"voided and plugin coins count as coins only",
       {{1000}, {300, UTXOStatus::voided, std::nullopt}, {400, available, 100, 1, "", true}},
       {},
       {"1000", "0", "0", "1000", "0", 0, 3, 1, 0, 0}},
      {"spent coins counted apart",
       {{1000}, {50, UTXOStatus::spent}, {60, UTXOStatus::spent}},
       {},
       {"1000", "0", "0", "1000", "0", 0, 3, 1, 0, 2}},
      {"all watch-only",
       {{1000, available, 100, 7}, {500, UTXOStatus::pending, std::nullopt, 7}, {25, UTXOStatus::reserved, 100, 7}},
       {7},
       {"0", "0", "0", "0", "1525", 0, 3, 0, 0, 0}},
      {"a multisig coin the wallet cannot meet alone",
       {{1000}, {700, available, 100, 1, multisig(2, {1, 5})}},
       {},
       {"1000", "0", "0", "1000", "0", 1, 2, 1, 0, 0}},
      {"a multisig coin the wallet meets alone",
       {{700, available, 100, 1, multisig(1, {1, 5})}},
       {},
       {"700", "0", "0", "700", "0", 0, 1, 1, 0, 0}},
      {"no coins", {}, {}, {"0", "0", "0", "0", "0", 0, 0, 0, 0, 0}},
  };
  int n = 0;
  for (const Case& c : cases) {
    // A wallet per case keeps the coins of earlier cases, which stay in the same store, out of the
    // later sums.
    const std::string w = "w" + std::to_string(++n);
    this->journal(balancesCreated(w));
    for (int k : c.watchedKeys) this->journal(watching(w, balancesAddressOf(k)));
    for (std::size_t i = 0; i < c.coins.size(); ++i) {
      // Coins go straight into the store without an event, so the numbers checked below come from
      // the recalculate call and not from event handling.
      this->run(this->store().upsertUTXO(w, coinOf(c.coins[i], static_cast<std::int64_t>(i))));
    }
    // Counting starts after the setup writes; otherwise they would be included in the call counts
    // expected below.
    this->store().resetCounts();
    this->run(this->peer().recalculate(w, at(30)));
    // One read of the coins, one count of the spent ones, one write.
    EXPECT_EQ(this->store().calls("getUTXOs"), 1) << c.name;
    EXPECT_EQ(this->store().calls("countSpentUTXOs"), 1) << c.name;
    EXPECT_EQ(this->store().calls("storeWallet"), 1) << c.name;

    const Value m = this->metadata(w);
    const Numbers& e = c.expected;
    EXPECT_EQ(m["confirmedBalance"], Value(e.confirmed)) << c.name;
    EXPECT_EQ(m["unconfirmedBalance"], Value(e.unconfirmed)) << c.name;
    EXPECT_EQ(m["reservedBalance"], Value(e.reserved)) << c.name;
    EXPECT_EQ(m["totalBalance"], Value(e.total)) << c.name;
    EXPECT_EQ(m["watchOnlyBalance"], Value(e.watchOnly)) << c.name;
    EXPECT_EQ(m["notSpendableAloneUtxoCount"], Value(e.notSpendableAlone)) << c.name;
    EXPECT_EQ(m["utxoCount"], Value(e.utxos)) << c.name;
    EXPECT_EQ(m["availableUtxoCount"], Value(e.available)) << c.name;
    EXPECT_EQ(m["reservedUtxoCount"], Value(e.reservedCount)) << c.name;
    EXPECT_EQ(m["spentUtxoCount"], Value(e.spent)) << c.name;
    // The time written is the one passed in, not the clock's, which makes it possible to compare
    // it exactly.
    EXPECT_EQ(m["lastUpdated"], Value(at(30).toIso8601String())) << c.name;
    // The host's entries and the creation's own survive.
    EXPECT_EQ(m["theme"], Value("dark")) << c.name;
    EXPECT_EQ(m["walletType"], Value("hd")) << c.name;
    // The root address counts as one and each watched address adds one, so the watch-only case
    // expects 2.
    EXPECT_EQ(m["addressCount"], Value(1 + static_cast<std::int64_t>(c.watchedKeys.size()))) << c.name;
    const auto row = this->walletRow(w);
    EXPECT_EQ((*row)["name"], Value("Savings")) << c.name;
    EXPECT_EQ((*row)["network"], Value("mainnet")) << c.name;
    EXPECT_EQ((*row)["rootAddress"], Value(balancesAddressOf(1))) << c.name;
  }
  EXPECT_TRUE(this->warnings().empty());
}

// Passing a list replaces the read of the coin rows but not the count of spent ones, which must
// still come from the store because the list lacks coins spent by earlier events.
TYPED_TEST(WalletProjectionBalances, AGivenListIsUsedAsItStandsWithCoinsSpentDuringTheEvent) {
  this->journal(balancesCreated("w1"));
  const BitcoinUtxo kept = coinOf({1000}, 0);
  const BitcoinUtxo spentNow = coinOf({250, UTXOStatus::spent}, 1);
  const BitcoinUtxo spentBefore = coinOf({75, UTXOStatus::spent}, 2);
  for (const auto& c : {kept, spentNow, spentBefore}) this->run(this->store().upsertUTXO("w1", c));
  this->store().resetCounts();
  // The event's view still lists the coin it spent, now marked spent.
  this->run(this->peer().recalculate("w1", at(30), std::vector<BitcoinUtxo>{kept, spentNow}));
  EXPECT_EQ(this->store().calls("getUTXOs"), 0);
  const Value m = this->metadata("w1");
  EXPECT_EQ(m["confirmedBalance"], Value("1000"));
  // One unspent coin from the list plus two spent rows from the store make 3. Counting spentNow
  // from the list as well would give 4.
  EXPECT_EQ(m["utxoCount"], Value(3));
  EXPECT_EQ(m["spentUtxoCount"], Value(2));
  EXPECT_EQ(m["availableUtxoCount"], Value(1));
}

TYPED_TEST(WalletProjectionBalances, WithoutAWalletRowNothingIsWritten) {
  this->run(this->store().upsertUTXO("w9", coinOf({1000}, 0)));
  // The coin above is written before the reset, so the zero writes expected below cover the two
  // calls under test alone.
  this->store().resetCounts();
  this->run(this->peer().recalculate("w9", at(30)));
  EXPECT_EQ(this->run(this->peer().updateAddressCount("w9", at(30))), std::nullopt);
  EXPECT_EQ(this->warnings(), (std::vector<std::string>{"No wallet row for w9; balances not updated",
                                                        "No wallet row for w9; address count not updated"}));
  EXPECT_EQ(this->store().writes(), 0);
  EXPECT_FALSE(this->walletRow("w9").has_value());
}

TYPED_TEST(WalletProjectionBalances, TheAddressCountKeepsEveryOtherEntryAndAnswersWhatItWrote) {
  this->journal(balancesCreated("w1"));
  // Storing these entries leaves the creation's "theme" in place, as checked below. The 9 is
  // deliberately untrue, since the wallet has no coins: it shows that updating the address count
  // does not recalculate the coin counts.
  this->run(this->store().storeWallet("w1", "Savings", Value::map({{"pin", 4}, {"utxoCount", 9}})));
  AddressMetadata extra;
  extra.address = balancesAddressOf(2);
  extra.createdAt = at(1);
  this->run(this->store().upsertAddress("w1", extra));
  const auto written = this->run(this->peer().updateAddressCount("w1", at(40)));
  ASSERT_TRUE(written.has_value());
  const Value m = this->metadata("w1");
  // The answer must equal the whole stored metadata, not just the changed entries, so a caller can
  // go on from it without reading the row again.
  EXPECT_EQ(Value(*written), m);
  EXPECT_EQ(m["addressCount"], Value(2));
  EXPECT_EQ(m["lastUpdated"], Value(at(40).toIso8601String()));
  EXPECT_EQ(m["pin"], Value(4));
  EXPECT_EQ(m["theme"], Value("dark"));
  EXPECT_EQ(m["utxoCount"], Value(9));
}

// The journal of one busy stretch of two wallets: coins received (some at a
// watch address) and spent, a key generated and a rename in between.
std::vector<EventPtr> busyStretch() {
  std::vector<EventPtr> events = {balancesCreated("w1"), balancesCreated("w2"), watching("w1", balancesAddressOf(9))};
  int t = 2;
  // Takes t by reference and advances it, so the events carry rising times in the order they are
  // pushed; it starts at 2 because the first three events use moments 0 and 1. Both wallets
  // receive coins with the same txid and vout, so rows must be kept apart by wallet.
  auto receive = [&](const std::string& walletId, std::int64_t vout, int key, std::int64_t satoshis) {
    const std::string address = balancesAddressOf(key);
    events.push_back(std::make_shared<UTXOReceivedEvent>(
        walletId,
        UTXOReceivedEvent::Fields{.txid = std::string(64, 'a'), .vout = vout, .satoshis = satoshis,
                                  .scriptPubKey = bsv::Address::fromString(address).lockingScript().toHex(),
                                  .address = address, .blockHeight = vout % 3 == 0 ? std::nullopt : std::optional<std::int64_t>(100),
                                  .initialStatus = UTXOStatus::available},
        when(t++)));
  };
  // Coins 3, 7 and 11 of w1 go to the watch address, and those at 0, 3, 6 and 9 have no height.
  // Each even step from 2 on spends the coin received two steps before, so 0, 2, 4, 6 and 8 end up
  // spent, each after its receipt.
  for (std::int64_t vout = 0; vout < 12; ++vout) {
    receive("w1", vout, vout % 4 == 3 ? 9 : 1, 1000 + vout);
    if (vout % 3 == 1) receive("w2", vout, 2, 500 + vout);
    if (vout >= 2 && vout % 2 == 0) {
      events.push_back(std::make_shared<UTXOSpentEvent>(
          "w1", UTXOSpentEvent::Fields{.txid = std::string(64, 'a'), .vout = vout - 2, .spentInTxId = std::string(64, 'f')},
          when(t++)));
    }
    if (vout == 5) {
      events.push_back(std::make_shared<AddressGeneratedEvent>(
          "w1", AddressGeneratedEvent::Fields{.address = balancesAddressOf(3), .derivationIndex = 3}, when(t++)));
    }
    // The rename falls between coin events, so balance writes come both before and after it; a
    // write that is held back must not lose the new name or theme.
    if (vout == 8) {
      events.push_back(std::make_shared<WalletConfigurationUpdatedEvent>(
          "w1", WalletConfigurationUpdatedEvent::Fields{.newName = "Renamed", .newMetadata = Value::map({{"theme", "light"}})},
          when(t++)));
    }
  }
  return events;
}

// A wallet row as the projection's readers see it, but for the moment of
// its last write.
Value withoutWriteTime(const std::optional<Value>& row) {
  // A missing row fails the test here and yields an empty value instead of dereferencing nothing.
  EXPECT_TRUE(row.has_value());
  return row ? row->without("lastAccessedAt") : Value();
}

TYPED_TEST(WalletProjectionBalances, ARunOfManyEventsEndsWithTheRowsThatEventByEventLeaves) {
  std::vector<EventPtr> events = busyStretch();
  // Event by event, each its own write, into a read model of the same back
  // end.
  using Counted = std::remove_reference_t<decltype(this->store())>;
  std::shared_ptr<Counted> alone;
  if constexpr (TypeParam::kDb) {
    alone = std::make_shared<Counted>(testing::openTestDatabase(this->rig_.dir, "alone", VadUzoredSchemas::allSchemas()));
  } else {
    alone = std::make_shared<Counted>();
  }
  auto aloneProjection = std::make_shared<WalletProjection>(alone);
  for (const EventPtr& event : events) ASSERT_TRUE(this->run(aloneProjection->handle(event)));
  // The baseline for the comparison at the end: how many wallet writes the same events cost when
  // nothing can be combined.
  const int aloneWalletWrites = alone->calls("storeWallet");

  // The same events as one run of the projection actor (with the database
  // back end, one write transaction).
  this->startActor();
  this->store().resetCounts();
  // One stream holds them all, in journal order.
  this->run(this->store_->persistEvents("BitcoinWallet_w1", events, 0));
  this->idle();
  ASSERT_FALSE(this->actor_->lastError().has_value()) << *this->actor_->lastError();
  // Each event has to be counted as processed even where its balance write was held back.
  EXPECT_EQ(this->actor_->info().processed, static_cast<std::int64_t>(events.size()));

  for (const char* walletId : {"w1", "w2"}) {
    SCOPED_TRACE(walletId);
    const std::optional<Value> row = this->walletRow(walletId);
    const std::optional<Value> expected = this->run(alone->getWallet(walletId));
    EXPECT_EQ(withoutWriteTime(row), withoutWriteTime(expected));
    // Entry for entry in the same order, the balances and counts included.
    EXPECT_EQ((*row)["metadata"].asMap().keys(), (*expected)["metadata"].asMap().keys());
    EXPECT_EQ(this->run(this->store().getWalletAddresses(walletId)),
              this->run(alone->getWalletAddresses(walletId)));
  }
  // The coins at 0, 2, 4, 6 and 8 are spent. Checking fixed values as well guards against both
  // read models being wrong in the same way.
  EXPECT_EQ(this->metadata("w1")["spentUtxoCount"], Value(5));
  EXPECT_EQ(this->walletRow("w1")->get("name")->asText(), "Renamed");
  if constexpr (TypeParam::kDb) {
    // The balance writes that only later ones overwrote were held back.
    EXPECT_LT(this->store().calls("storeWallet"), aloneWalletWrites / 2);
  } else {
    // The in-memory back end holds nothing back, so a run costs it exactly as many wallet writes
    // as handling the events singly.
    EXPECT_EQ(this->store().calls("storeWallet"), aloneWalletWrites);
  }
}

}  // namespace
}  // namespace qm::wallet
