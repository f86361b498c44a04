// The wallet projection keeps each wallet's unspent coins between events:
// an event must still see exactly what a fresh read would, after a coin
// written by another writer and after a failed event, and the copy must
// spare the read while nothing else wrote.

#include <gtest/gtest.h>

#include "wallet/storage/projections/wallet_projection.h"
#include "wallet/storage/projections/wallet_projection_test_support.h"

namespace qm::wallet {
namespace {

using runtime::EventPtr;
using testing::at;
using testing::when;

const std::string kKeptTx(64, 'a');
const std::string kKeptForeignTx(64, 'f');
const std::string kKeptScript = "76a914" + std::string(40, '1') + "88ac";

EventPtr keptWalletCreated() {
  return std::make_shared<WalletCreatedEvent>(
      "w1",
      WalletCreatedEvent::Fields{
          .walletName = "Kept", .rootAddress = "1Root", .walletMetadata = Value::map({{"network", "mainnet"}})},
      when(0));
}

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

EventPtr keptRecount(std::int64_t confirmations, int t) {
  return std::make_shared<UTXOConfirmationUpdatedEvent>(
      "w1", UTXOConfirmationUpdatedEvent::Fields{.txid = kKeptTx, .confirmations = confirmations, .blockHeight = 100},
      when(t));
}

template <class R>
class WalletProjectionKeptCoins : public testing::WalletProjectionTest<R> {
 protected:
  // The wallet's total balance as a fresh read of its coins gives it.
  std::string freshTotal() {
    BigInt total;
    for (const BitcoinUtxo& coin : this->run(this->store().getUTXOs("w1"))) {
      if (coin.status == UTXOStatus::available || coin.status == UTXOStatus::pending) total += coin.satoshis;
    }
    return total.toString();
  }
};
TYPED_TEST_SUITE(WalletProjectionKeptCoins, testing::Rigs, testing::RigNames);

TYPED_TEST(WalletProjectionKeptCoins, ACoinWrittenByAnotherWriterIsSeenAndAnUnchangedWalletIsNotReadAgain) {
  this->journal(keptWalletCreated());
  this->journal(keptReceipt(0, 1000, 10));
  EXPECT_EQ(this->metadata("w1")["totalBalance"], Value("1000"));

  // Written around the projection, as another holder of the store might.
  this->run(this->store().upsertUTXO(
      "w1", BitcoinUtxo::create({.txid = kKeptForeignTx, .vout = 0, .satoshis = BigInt(500),
                                 .scriptPubKey = kKeptScript, .address = "1New", .blockHeight = 100,
                                 .confirmations = 2, .status = UTXOStatus::available, .createdAt = at(15)})));
  this->store().resetCounts();
  this->journal(keptRecount(3, 20));
  EXPECT_EQ(this->metadata("w1")["totalBalance"], Value("1500"));
  EXPECT_EQ(this->store().calls("getUTXOs"), 1);

  // Nothing else wrote since: the next events take the kept coins, and the
  // rows their own writes changed.
  this->store().resetCounts();
  this->journal(keptRecount(4, 21));
  this->journal(keptReceipt(1, 300, 22));
  EXPECT_EQ(this->store().calls("getUTXOs"), 0);
  EXPECT_EQ(this->metadata("w1")["totalBalance"], Value("1800"));
  EXPECT_EQ(this->metadata("w1")["totalBalance"], Value(this->freshTotal()));
  EXPECT_EQ(this->address("w1", "1New")->balance, BigInt(1800));
}

TYPED_TEST(WalletProjectionKeptCoins, AfterAFailedEventTheNextOneSeesTheRowsAsStored) {
  this->journal(keptWalletCreated());
  this->journal(keptReceipt(0, 1000, 10));
  // The coin is written, then the wallet row fails: the database rolls the
  // coin back, the in-memory store keeps it.
  this->store().failOn("storeWallet");
  EXPECT_ANY_THROW(this->apply(keptReceipt(1, 300, 11)));
  this->store().stopFailing("storeWallet");
  this->store().resetCounts();
  EXPECT_TRUE(this->apply(keptRecount(5, 12)));
  EXPECT_EQ(this->store().calls("getUTXOs"), 1);
  EXPECT_EQ(this->metadata("w1")["totalBalance"], Value(TypeParam::kDb ? "1000" : "1300"));
  EXPECT_EQ(this->metadata("w1")["totalBalance"], Value(this->freshTotal()));
}

}  // namespace
}  // namespace qm::wallet
