// The wallet projection keeps each wallet's unspent coins between events:
// an event must still see exactly what a fresh read would, after a coin
// written by another writer and after a failed event, and the copy must
// spare the read while nothing else wrote.

#include <gtest/gtest.h>

#include "platform/bitcoin/keys.h"
#include "platform/crypto/ec_keys.h"
#include "wallet/model/hodlocker.h"
#include "wallet/model/wallet_balances.h"
#include "wallet/storage/coin_sums.h"
#include "wallet/storage/projections/wallet_projection.h"
#include "wallet/storage/projections/wallet_projection_test_support.h"

namespace qm::wallet {
namespace {

using runtime::EventPtr;
using testing::at;
using testing::when;

// Both ids are 64 hex digits, the length of a txid. The second differs so that the coin written
// around the projection gets a row of its own instead of replacing a journaled one.
const std::string kKeptTx(64, 'a');
const std::string kKeptForeignTx(64, 'f');
// A pay-to-address script with a made-up 20-byte hash, 40 hex digits of 1. Nothing here derives an
// address from it: the receipts name 1New themselves.
const std::string kKeptScript = "76a914" + std::string(40, '1') + "88ac";

// Has to be journaled before the other events of these tests, which all speak of wallet w1.
EventPtr keptWalletCreated() {
  return std::make_shared<WalletCreatedEvent>(
      "w1",
      WalletCreatedEvent::Fields{
          .walletName = "Kept", .rootAddress = "1Root", .walletMetadata = Value::map({{"network", "mainnet"}})},
      when(0));
}

// All receipts share one txid, so vout alone tells the coins apart, and a later recount of that
// txid concerns them all. The coin arrives mined and available, so it counts in the total at once.
EventPtr keptReceipt(std::int64_t vout, std::int64_t satoshis, int t) {
  return std::make_shared<UTXOReceivedEvent>(
      "w1",
      UTXOReceivedEvent::Fields{.txid = kKeptTx,
                                .vout = vout,
                                .satoshis = satoshis,
                                .scriptPubKey = kKeptScript,
                                .address = "1New",
                                .blockHeight = 100,
                                .confirmations = 2,
                                .initialStatus = UTXOStatus::available},
      when(t));
}

// Carries no amount of its own. Whatever total the wallet row shows after it therefore comes from
// the coins the projection worked with, which makes it a good probe for stale copies.
EventPtr keptRecount(std::int64_t confirmations, int t) {
  return std::make_shared<UTXOConfirmationUpdatedEvent>(
      "w1", UTXOConfirmationUpdatedEvent::Fields{.txid = kKeptTx, .confirmations = confirmations, .blockHeight = 100},
      when(t));
}

// Runs each test once per storage rig. The rig is a template parameter, so inherited helpers are
// reached through this->, without which their names would not be looked up in the dependent base.
template <class R>
class WalletProjectionKeptCoins : public testing::WalletProjectionTest<R> {
 protected:
  // The wallet's total balance as a fresh read of its coins gives it.
  std::string freshTotal() {
    // Adds available and pending coins only; reserved, spent and voided ones stay out. It reads
    // through the same counted store, so a test must check its getUTXOs count before calling this.
    BigInt total;
    for (const BitcoinUtxo& coin : this->run(this->store().getUTXOs("w1"))) {
      if (coin.status == UTXOStatus::available || coin.status == UTXOStatus::pending) total += coin.satoshis;
    }
    return total.toString();
  }
};
TYPED_TEST_SUITE(WalletProjectionKeptCoins, testing::Rigs, testing::RigNames);

// Follows one wallet through three totals: 1000 from its own receipt, 1500 once the foreign 500 is
// noticed, 1800 after a further receipt of 300. The read counts show how each total was reached:
// one read for the second, none for the third.
TYPED_TEST(WalletProjectionKeptCoins, ACoinWrittenByAnotherWriterIsSeenAndAnUnchangedWalletIsNotReadAgain) {
  this->journal(keptWalletCreated());
  this->journal(keptReceipt(0, 1000, 10));
  EXPECT_EQ(this->metadata("w1")["totalBalance"], Value("1000"));

  // Written around the projection, as another holder of the store might.
  this->run(this->store().upsertUTXO(
      "w1", BitcoinUtxo::create({.txid = kKeptForeignTx, .vout = 0, .satoshis = BigInt(500),
                                 .scriptPubKey = kKeptScript, .address = "1New", .blockHeight = 100,
                                 .confirmations = 2, .status = UTXOStatus::available, .createdAt = at(15)})));
  // Cleared after the foreign write, so that the count below covers the next event alone.
  this->store().resetCounts();
  this->journal(keptRecount(3, 20));
  // 1000 journaled plus 500 written around the projection. A stale copy would still give 1000
  // here.
  EXPECT_EQ(this->metadata("w1")["totalBalance"], Value("1500"));
  // Exactly one: the foreign write makes the kept coins unusable, and a single read replaces them.
  EXPECT_EQ(this->store().calls("getUTXOs"), 1);

  // Nothing else wrote since: the next events take the kept coins, and the
  // rows their own writes changed.
  this->store().resetCounts();
  // The first event changes rows already kept, the second adds a new one, so both ways of carrying
  // a projection's own writes into the copy are covered.
  this->journal(keptRecount(4, 21));
  this->journal(keptReceipt(1, 300, 22));
  // Must come before freshTotal, whose own read of the store would be counted too.
  EXPECT_EQ(this->store().calls("getUTXOs"), 0);
  EXPECT_EQ(this->metadata("w1")["totalBalance"], Value("1800"));
  EXPECT_EQ(this->metadata("w1")["totalBalance"], Value(this->freshTotal()));
  // All three coins name 1New, the foreign one included, so the address row has to reach the same
  // 1000 + 500 + 300 as the wallet.
  EXPECT_EQ(this->address("w1", "1New")->balance, BigInt(1800));
}

// A failed event may leave the store with or without its coin, depending on the rig. The kept copy
// cannot know which, so the next event has to read again instead of trusting what the failed one
// worked out.
TYPED_TEST(WalletProjectionKeptCoins, AfterAFailedEventTheNextOneSeesTheRowsAsStored) {
  this->journal(keptWalletCreated());
  this->journal(keptReceipt(0, 1000, 10));
  // The coin is written, then the wallet row fails: the database rolls the
  // coin back, the in-memory store keeps it.
  this->store().failOn("storeWallet");
  // Goes through apply, as the failure itself is expected here and must reach the test.
  EXPECT_ANY_THROW(this->apply(keptReceipt(1, 300, 11)));
  this->store().stopFailing("storeWallet");
  // Drops the reads made by the failed event, leaving only those of the recount to be counted.
  this->store().resetCounts();
  EXPECT_TRUE(this->apply(keptRecount(5, 12)));
  EXPECT_EQ(this->store().calls("getUTXOs"), 1);
  // With the database the 300 was rolled back, leaving 1000. The in-memory store kept it, giving
  // 1000 + 300 = 1300. Either figure is right only because it matches the rows of its own rig.
  EXPECT_EQ(this->metadata("w1")["totalBalance"], Value(TypeParam::kDb ? "1000" : "1300"));
  EXPECT_EQ(this->metadata("w1")["totalBalance"], Value(this->freshTotal()));
}

}  // namespace

namespace kept_sums_test {

// Puts n in the last byte of an otherwise zero scalar, so the same small number gives the same key
// in every run. Use 1 to 255: zero is no valid private key, and 256 would be cut to zero by the
// cast.
crypto::PublicKey sumsKeyOf(int n) {
  crypto::Bytes32 scalar{};
  scalar[31] = static_cast<std::uint8_t>(n);
  return crypto::PublicKey::fromScalar(scalar);
}
std::string sumsAddressOf(int n) { return bsv::Address::fromPublicKey(sumsKeyOf(n), bsv::Network::mainnet, true).toString(); }
// Built from the address text, so a coin's script and the address named beside it in a receipt
// always belong to the same key.
std::string sumsP2pkhOf(int n) { return bsv::Address::fromString(sumsAddressOf(n)).lockingScript().toHex(); }
// Writes one length byte, then the data. A compressed key of 33 bytes becomes 21 followed by 66
// hex digits. This is a plain push only up to 75 bytes; beyond that the first byte would be read
// as another opcode.
std::string sumsPushOf(const Bytes& data) {
  return bsv::toHex(Bytes{static_cast<std::uint8_t>(data.size())}) + bsv::toHex(data);
}
// 1-of-2 bare multisig over the keys of 1 (the wallet's) and 9 (a stranger's).
std::string sumsMultisigOneOfTwo() {
  // The leading 51 is the number of signatures required, 52 the number of keys, and ae the
  // multisig check. Only the first byte differs in the two-of-two script below.
  return "51" + sumsPushOf(sumsKeyOf(1).serialize(true)) + sumsPushOf(sumsKeyOf(9).serialize(true)) + "52ae";
}
// 2-of-2 over the same keys: the wallet cannot spend it alone.
std::string sumsMultisigTwoOfTwo() {
  return "52" + sumsPushOf(sumsKeyOf(1).serialize(true)) + sumsPushOf(sumsKeyOf(9).serialize(true)) + "52ae";
}

// A is the transaction that creates every coin of the table; B only appears as the one that
// reserves or spends them.
const std::string kSumsTxA(64, 'a');
const std::string kSumsTxB(64, 'b');

// The height decides the confirmations: with one the coin has 1, without one it has 0, so a
// receipt cannot claim to be unmined and confirmed at once. Leaving out the plug-in value makes an
// ordinary coin.
EventPtr sumsReceipt(const std::string& txid, std::int64_t vout, std::int64_t satoshis, std::string script,
                  std::string address, std::optional<std::int64_t> height, UTXOStatus status, int t,
                  std::optional<Value> plugin = std::nullopt) {
  return std::make_shared<UTXOReceivedEvent>(
      "w1",
      UTXOReceivedEvent::Fields{.txid = txid,
                                .vout = vout,
                                .satoshis = satoshis,
                                .scriptPubKey = std::move(script),
                                .address = std::move(address),
                                .blockHeight = height,
                                .confirmations = height ? 1 : 0,
                                .initialStatus = status,
                                .pluginMetadata = std::move(plugin)},
      when(t));
}

// The balances a walk over every coin of a fresh read gives, as the
// projection computed them before it kept sums.
struct SumsWalked {
  // The first line holds sums in satoshis, the second numbers of coins. Coins needing other
  // signatures have a count but no sum, and notSpent also takes in voided and plug-in coins that
  // enter no balance.
  BigInt confirmed, unconfirmed, reserved, watchOnly;
  std::int64_t notSpendableAlone = 0, available = 0, reservedCount = 0, notSpent = 0;
};

}  // namespace kept_sums_test

namespace {

using kept_sums_test::SumsWalked;
using namespace kept_sums_test;

// Compares the projection's figures with a second, slower computation of the same thing, and its
// kept sums with sums rebuilt from all rows, so an error in carrying sums from event to event
// shows at the step that caused it.
template <class R>
class WalletProjectionKeptSums : public testing::WalletProjectionTest<R> {
 protected:
  // Works in two passes: first the coins that count are picked, then their sides are asked for in
  // one call, and only then are the amounts shared out.
  SumsWalked walk() {
    // Must outlive the list of pointers below, which refers into this vector.
    const std::vector<BitcoinUtxo> coins = this->run(this->store().getUTXOs("w1"));
    SumsWalked w;
    std::vector<const BitcoinUtxo*> counted;
    for (const BitcoinUtxo& coin : coins) {
      // The order of the two tests matters. A spent coin is left out of everything, while a voided
      // or plug-in coin is still counted as not spent and only kept out of the balances.
      if (coin.status == UTXOStatus::spent) continue;
      ++w.notSpent;
      if (coin.status == UTXOStatus::voided || WalletBalances::isPluginManaged(coin)) continue;
      counted.push_back(&coin);
    }
    // Answers by position: sides[i] belongs to counted[i], so neither list may be filtered or
    // reordered in between.
    const std::vector<BalanceSide> sides =
        this->run(balanceSidesOf(this->store(), "w1", counted, this->run(this->store().getWallet("w1"))));
    for (std::size_t i = 0; i < counted.size(); ++i) {
      const BitcoinUtxo& coin = *counted[i];
      // The side is looked at before the status. A reserved coin on a watched address therefore
      // adds to watchOnly and not to reserved, and one that needs other signatures adds to no sum
      // at all.
      if (sides[i] == BalanceSide::watchOnly) {
        w.watchOnly += coin.satoshis;
      } else if (sides[i] == BalanceSide::needingOtherSignatures) {
        ++w.notSpendableAlone;
      } else if (coin.status == UTXOStatus::reserved) {
        w.reserved += coin.satoshis;
        ++w.reservedCount;
      } else {
        (coin.blockHeight ? w.confirmed : w.unconfirmed) += coin.satoshis;
        // Pending coins end up here as well, so a pending coin of 300 raises the available count
        // by one and the unconfirmed sum by 300 while it has no height.
        ++w.available;
      }
    }
    return w;
  }

  // The wallet row's figures against the walk, and the kept sums against
  // sums made afresh from every coin.
  void expectSameAsAWalk(const std::string& step) {
    // The step's name goes into each message, since one test body runs this for many events.
    const SumsWalked w = walk();
    const Value m = this->metadata("w1");
    EXPECT_EQ(m["confirmedBalance"], Value(w.confirmed.toString())) << step;
    EXPECT_EQ(m["unconfirmedBalance"], Value(w.unconfirmed.toString())) << step;
    EXPECT_EQ(m["reservedBalance"], Value(w.reserved.toString())) << step;
    EXPECT_EQ(m["watchOnlyBalance"], Value(w.watchOnly.toString())) << step;
    EXPECT_EQ(m["notSpendableAloneUtxoCount"], Value(w.notSpendableAlone)) << step;
    EXPECT_EQ(m["availableUtxoCount"], Value(w.available)) << step;
    EXPECT_EQ(m["reservedUtxoCount"], Value(w.reservedCount)) << step;
    // The row stores a total and a spent count; their difference has to be the coins the walk did
    // not find spent.
    EXPECT_EQ(m["utxoCount"].asInt() - m["spentUtxoCount"].asInt(), w.notSpent) << step;
    // Kept sums are good for one version of the coin rows. Asking at the current version shows
    // that they were brought up to date by the event itself; a null answer means none are held for
    // it.
    const std::optional<std::int64_t> version = this->run(this->store().coinRowsVersion("w1"));
    ASSERT_TRUE(version) << step;
    const std::shared_ptr<const CoinSums> kept = this->projection().keptSumsAt("w1", *version);
    ASSERT_NE(kept, nullptr) << step;
    const CoinSums fresh = CoinSums::of(this->run(this->store().getUTXOs("w1")));
    EXPECT_EQ(kept->rows(), fresh.rows()) << step;
    EXPECT_EQ(kept->plain(), fresh.plain()) << step;
    // Equal sizes, together with every fresh key being found below, prove that both maps hold the
    // same keys. Checking the keys alone would miss a leftover coin in the kept sums.
    ASSERT_EQ(kept->others().size(), fresh.others().size()) << step;
    for (const auto& [key, coin] : fresh.others()) {
      auto at = kept->others().find(key);
      ASSERT_NE(at, kept->others().end()) << step << " " << key;
      EXPECT_EQ(at->second.status, coin.status) << step << " " << key;
      EXPECT_EQ(at->second.satoshis, coin.satoshis) << step << " " << key;
      EXPECT_EQ(at->second.blockHeight, coin.blockHeight) << step << " " << key;
    }
  }
};
TYPED_TEST_SUITE(WalletProjectionKeptSums, testing::Rigs, testing::RigNames);

// Sends one wallet through receipts, reservations, a release, a confirmation, a new watch address
// and spends, comparing after every event, so that later events build on sums carried through all
// the earlier ones.
TYPED_TEST(WalletProjectionKeptSums, TheBalancesFromKeptSumsEqualAWalkOverEveryCoinAfterEachEvent) {
  const std::string mine = sumsAddressOf(1);
  const std::string other = sumsAddressOf(2);
  // Its coin is received at time 13 and the address is only watched from time 23. The event in
  // between changes no coin, yet the side of one already stored has to be judged anew.
  const std::string watched = sumsAddressOf(3);
  const Value hodl = Value::map({{"pluginId", Value("hodlocker")}, {"lockHeight", Value(900)}});
  // Metadata that is present but names no plug-in, a case apart from having no metadata at all.
  const Value nullPlugin = Value::map({{"pluginId", Value()}});
  this->journal(std::make_shared<WalletCreatedEvent>(
      "w1", WalletCreatedEvent::Fields{.walletName = "Sums", .rootAddress = mine,
                                       .walletMetadata = Value::map({{"network", "mainnet"}})},
      when(0)));
  // Makes the second address known to the wallet before the first coin paying it arrives.
  this->journal(std::make_shared<AddressGeneratedEvent>(
      "w1", AddressGeneratedEvent::Fields{.address = other, .derivationIndex = 1, .label = "second",
                                          .chain = AddressChain::receive},
      when(1)));
  struct Step {
    const char* name;
    EventPtr event;
  };
  // The order is part of the test: a coin must be received before it is reserved, and output 0 is
  // reserved before it is released. Outputs 0 to 7 share one txid, so the single confirmation
  // event names the transaction of them all.
  const Step steps[] = {
      {"plain, mined", sumsReceipt(kSumsTxA, 0, 1000, sumsP2pkhOf(1), mine, 100, UTXOStatus::available, 10)},
      {"plain, unmined", sumsReceipt(kSumsTxA, 1, 700, sumsP2pkhOf(2), other, std::nullopt, UTXOStatus::available, 11)},
      {"plain, pending", sumsReceipt(kSumsTxA, 2, 300, sumsP2pkhOf(2), other, std::nullopt, UTXOStatus::pending, 12)},
      {"to an address about to be watched", sumsReceipt(kSumsTxA, 3, 450, sumsP2pkhOf(3), watched, 100, UTXOStatus::available, 13)},
      {"bare multisig, one of two", sumsReceipt(kSumsTxA, 4, 5000, sumsMultisigOneOfTwo(), "", 100, UTXOStatus::available, 14)},
      {"bare multisig, two of two", sumsReceipt(kSumsTxA, 5, 6000, sumsMultisigTwoOfTwo(), "", 100, UTXOStatus::available, 15)},
      {"time-locked", sumsReceipt(kSumsTxA, 6, 8000, sumsP2pkhOf(1), mine, 100, UTXOStatus::available, 16, hodl)},
      {"null plug-in", sumsReceipt(kSumsTxA, 7, 90, sumsP2pkhOf(1), mine, 100, UTXOStatus::available, 17, nullPlugin)},
      {"reserved", std::make_shared<UTXOReservedEvent>(
                       "w1", UTXOReservedEvent::Fields{.txid = kSumsTxA, .vout = 0, .reservedByTxId = kSumsTxB,
                                                       .expiresAt = at(3600)},
                       when(20))},
      {"multisig reserved", std::make_shared<UTXOReservedEvent>(
                                "w1", UTXOReservedEvent::Fields{.txid = kSumsTxA, .vout = 4, .reservedByTxId = kSumsTxB,
                                                                .expiresAt = at(3600)},
                                when(21))},
      {"pending made available", std::make_shared<UTXOMarkedAvailableEvent>(
                                     "w1", UTXOMarkedAvailableEvent::Fields{.txid = kSumsTxA, .vout = 2}, when(22))},
      {"watch address added", std::make_shared<WatchAddressAddedEvent>(
                                  "w1", WatchAddressAddedEvent::Fields{.address = watched, .scriptType = "p2pkh",
                                                                       .registeredAt = at(23)},
                                  when(23))},
      {"released", std::make_shared<UTXOReleasedEvent>("w1", UTXOReleasedEvent::Fields{.txid = kSumsTxA, .vout = 0},
                                                       when(24))},
      {"confirmed", std::make_shared<UTXOConfirmationUpdatedEvent>(
                        "w1", UTXOConfirmationUpdatedEvent::Fields{.txid = kSumsTxA, .confirmations = 3, .blockHeight = 101},
                        when(25))},
      {"plain spent", std::make_shared<UTXOSpentEvent>(
                          "w1", UTXOSpentEvent::Fields{.txid = kSumsTxA, .vout = 1, .spentInTxId = kSumsTxB}, when(26))},
      {"multisig spent", std::make_shared<UTXOSpentEvent>(
                             "w1", UTXOSpentEvent::Fields{.txid = kSumsTxA, .vout = 4, .spentInTxId = kSumsTxB}, when(27))},
      {"time-locked spent", std::make_shared<UTXOSpentEvent>(
                                "w1", UTXOSpentEvent::Fields{.txid = kSumsTxA, .vout = 6, .spentInTxId = kSumsTxB}, when(28))},
  };
  int checked = 0;
  for (const Step& step : steps) {
    this->journal(step.event);
    // A fatal assertion inside leaves only the helper, so the loop still goes on to the remaining
    // steps.
    this->expectSameAsAWalk(step.name);
    ++checked;
  }
  EXPECT_EQ(checked, static_cast<int>(std::size(steps)));
  // The table reaches every kind of figure.
  const SumsWalked end = this->walk();
  // Without these a figure that stayed zero throughout would agree with the walk and prove
  // nothing. The 450 on the watched address and the unspent two-of-two coin are there to keep the
  // first two above zero.
  EXPECT_GT(end.watchOnly, BigInt(0));
  EXPECT_GT(end.notSpendableAlone, 0);
  EXPECT_GT(end.confirmed, BigInt(0));
}

}  // namespace
}  // namespace qm::wallet
