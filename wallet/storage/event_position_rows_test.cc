// The coin and held-payment writes of the wallet projection carry the
// journal position of their event: a row written for that event or a later
// one is left as it stands, on both back ends (a transaction row: one
// written for a later event); plain writes keep the stored position;
// database files made before rows kept positions open and their rows are
// written as before.

#include <gtest/gtest.h>

#include <optional>
#include <set>

#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/bitcoin_utxo_entity.h"
#include "wallet/storage/deferred_payment_entity.h"
#include "wallet/storage/read_model_storage_test_support.h"

namespace qm::wallet {
namespace {

using testing::sampleCoin;
using testing::sampleTransaction;
using testing::txidOf;

DeferredPayment positionedPayment(const std::string& txid, DeferredPaymentState state) {
  DeferredPayment p;
  p.walletId = "w1";
  p.txid = txid;
  p.state = state;
  p.amount = BigInt(1000);
  p.fee = BigInt(10);
  p.createdAt = DateTime::utc(2024, 5, 1, 12, 0, 0);
  p.updatedAt = p.createdAt;
  return p;
}

template <class B>
class EventPositionRowsTest : public ::testing::Test {
 protected:
  template <class T>
  T run(const Future<T>& f) {
    return backend_.loop->runUntilComplete(f);
  }
  auto& store() { return backend_.storage; }

  UTXOStatus coinStatus() { return run(store().getUTXO("w1", txidOf('a'), 0))->status; }
  DeferredPaymentState paymentState() { return run(store().getDeferredPayment("w1", txidOf('b')))->state; }

  B backend_;
};
struct EventPositionBackendNames {
  template <class B>
  static std::string GetName(int) {
    return B::kDb ? "Db" : "InMemory";
  }
};
using PositionBackends = ::testing::Types<testing::InMemoryBackend, testing::DbBackend>;
TYPED_TEST_SUITE(EventPositionRowsTest, PositionBackends, EventPositionBackendNames);

// A row last written at position 5 against writes at each position: an
// older or equal one is the same event or an earlier one applied again.
struct PositionCase {
  std::int64_t position;
  bool written;
};
constexpr PositionCase kPositionCases[] = {{1, false}, {4, false}, {5, false}, {6, true}, {1000, true}};

TYPED_TEST(EventPositionRowsTest, ACoinWrittenForAnEventOrALaterOneIsLeftAsItStands) {
  for (const PositionCase& c : kPositionCases) {
    SCOPED_TRACE("write at " + std::to_string(c.position));
    // A row without a position (a plain write, or a row of an older file)
    // is always written.
    this->run(this->store().upsertUTXO("w1", sampleCoin(txidOf('a'), 0, UTXOStatus::pending)));
    EXPECT_TRUE(this->run(this->store().upsertUTXOAt("w1", sampleCoin(txidOf('a'), 0, UTXOStatus::reserved), 5)));
    // A plain write in between keeps the stored position.
    this->run(this->store().upsertUTXO("w1", sampleCoin(txidOf('a'), 0, UTXOStatus::available)));
    EXPECT_EQ(this->run(this->store().upsertUTXOAt("w1", sampleCoin(txidOf('a'), 0, UTXOStatus::voided), c.position)),
              c.written);
    EXPECT_EQ(this->coinStatus(), c.written ? UTXOStatus::voided : UTXOStatus::available);
    this->run(this->store().deleteWallet("w1"));
  }
  // Positions belong to a wallet's own rows: another wallet's row of the
  // same output, and a row of a wallet made again, start without one.
  EXPECT_TRUE(this->run(this->store().upsertUTXOAt("w1", sampleCoin(txidOf('a'), 0), 9)));
  EXPECT_TRUE(this->run(this->store().upsertUTXOAt("w2", sampleCoin(txidOf('a'), 0), 3)));
  this->run(this->store().deleteWallet("w1"));
  EXPECT_TRUE(this->run(this->store().upsertUTXOAt("w1", sampleCoin(txidOf('a'), 0), 2)));
}

TYPED_TEST(EventPositionRowsTest, AHeldPaymentWrittenForAnEventOrALaterOneIsLeftAsItStands) {
  for (const PositionCase& c : kPositionCases) {
    SCOPED_TRACE("write at " + std::to_string(c.position));
    this->run(this->store().storeDeferredPayment(positionedPayment(txidOf('b'), DeferredPaymentState::outstanding)));
    EXPECT_TRUE(
        this->run(this->store().storeDeferredPaymentAt(positionedPayment(txidOf('b'), DeferredPaymentState::seen), 5)));
    this->run(this->store().storeDeferredPayment(positionedPayment(txidOf('b'), DeferredPaymentState::failed)));
    EXPECT_EQ(this->run(this->store().storeDeferredPaymentAt(
                  positionedPayment(txidOf('b'), DeferredPaymentState::cancelled), c.position)),
              c.written);
    EXPECT_EQ(this->paymentState(), c.written ? DeferredPaymentState::cancelled : DeferredPaymentState::failed);
    this->run(this->store().deleteWallet("w1"));
  }
}

// A transaction row last written at position 5: an earlier event applied
// again leaves it; the same event may write it again (a handler writes a
// row it made), a later one writes it.
TYPED_TEST(EventPositionRowsTest, ATransactionRowWrittenForALaterEventIsLeftAsItStands) {
  struct Case {
    std::int64_t position;
    bool written;
  };
  const Case cases[] = {{1, false}, {4, false}, {5, true}, {6, true}, {1000, true}};
  auto withFee = [](std::int64_t fee) {
    BitcoinTransaction t = sampleTransaction(txidOf('e'), TransactionStatus::pending);
    t.fee = BigInt(fee);
    return t;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("write at " + std::to_string(c.position));
    // A row without a position is always written.
    this->run(this->store().storeTransaction("w1", withFee(100)));
    EXPECT_TRUE(this->run(this->store().storeTransactionAt("w1", withFee(200), 5)));
    // A plain write in between keeps the stored position.
    this->run(this->store().storeTransaction("w1", withFee(300)));
    EXPECT_EQ(this->run(this->store().storeTransactionAt("w1", withFee(400), c.position)), c.written);
    EXPECT_EQ(this->run(this->store().getTransaction(txidOf('e'), std::string("w1")))->fee,
              BigInt(c.written ? 400 : 300));
    this->run(this->store().deleteWallet("w1"));
  }
  // Another wallet's row of the same transaction has a position of its own.
  EXPECT_TRUE(this->run(this->store().storeTransactionAt("w1", withFee(100), 9)));
  EXPECT_TRUE(this->run(this->store().storeTransactionAt("w2", withFee(100), 3)));
}

TYPED_TEST(EventPositionRowsTest, TheUnspentCoinsAreEveryStatusButSpent) {
  std::set<UTXOStatus> expected;
  std::int64_t vout = 0;
  for (const UTXOStatus status : enumValues<UTXOStatus>()) {
    this->run(this->store().upsertUTXO("w1", sampleCoin(txidOf('c'), vout, status, vout)));
    this->run(this->store().upsertUTXO("w2", sampleCoin(txidOf('d'), vout, status, vout)));
    ++vout;
    if (status != UTXOStatus::spent) expected.insert(status);
  }
  const std::vector<BitcoinUtxo> coins = this->run(this->store().getUTXOs("w1"));
  std::set<UTXOStatus> listed;
  for (const BitcoinUtxo& coin : coins) {
    EXPECT_EQ(coin.txid, txidOf('c'));
    listed.insert(coin.status);
  }
  EXPECT_EQ(listed, expected);
  EXPECT_EQ(coins.size(), expected.size());
  // Latest creation first, as before.
  for (std::size_t i = 1; i < coins.size(); ++i) EXPECT_GT(coins[i - 1].createdAt, coins[i].createdAt);
}

// The schema as files written before rows kept positions have it.
db::CollectionSchema schemaWithoutPosition(const db::CollectionSchema& schema) {
  std::vector<db::PropertySchema> properties;
  for (const auto& p : schema.properties()) {
    if (p.name != "eventPosition") properties.push_back(p);
  }
  return db::CollectionSchema(schema.name(), std::move(properties), schema.indexes());
}

TEST(EventPositionRowsDbTest, AFileFromBeforePositionsOpensAndItsRowsAreWrittenAsBefore) {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::vector<db::CollectionSchema> old;
  for (const auto& s : VadUzoredSchemas::walletSchemas()) {
    const bool kept = s.name() == BitcoinUtxoEntity::schema().name() ||
                      s.name() == DeferredPaymentEntity::schema().name() ||
                      s.name() == BitcoinTransactionEntity::schema().name();
    old.push_back(kept ? schemaWithoutPosition(s) : s);
  }
  testing::TempDatabase file(old);
  {
    // Rows as the older writer stored them: every property but the position.
    auto copyInto = [&](const db::CollectionSchema& schema, const db::Row& full) {
      db::RowCollection rows = file->collection(schema.name());
      db::Row row = rows.newRow();
      for (const auto& p : rows.newRow().schema().properties()) row.set(p.name, full.get(p.name));
      rows.put(row);
    };
    auto coinSchema = std::make_shared<const db::CollectionSchema>(BitcoinUtxoEntity::schema());
    db::Row coin(coinSchema);
    BitcoinUtxoEntity::entityType().toRow(BitcoinUtxoEntity::fromDomain(sampleCoin(txidOf('a'), 0), "w1"), coin);
    copyInto(*coinSchema, coin);
    auto paymentSchema = std::make_shared<const db::CollectionSchema>(DeferredPaymentEntity::schema());
    db::Row payment(paymentSchema);
    DeferredPaymentEntity::entityType().toRow(
        DeferredPaymentEntity::fromDomain(positionedPayment(txidOf('b'), DeferredPaymentState::outstanding)), payment);
    copyInto(*paymentSchema, payment);
    auto transactionSchema = std::make_shared<const db::CollectionSchema>(BitcoinTransactionEntity::schema());
    db::Row transaction(transactionSchema);
    BitcoinTransactionEntity::entityType().toRow(
        BitcoinTransactionEntity::fromDomain(sampleTransaction(txidOf('e'), TransactionStatus::pending), "w1"),
        transaction);
    copyInto(*transactionSchema, transaction);
  }

  file.reopen(VadUzoredSchemas::walletSchemas());
  DbWalletStorage store(file.get());
  auto coin = loop->runUntilComplete(store.getUTXO("w1", txidOf('a'), 0));
  ASSERT_TRUE(coin.has_value());
  EXPECT_EQ(coin->status, UTXOStatus::available);
  EXPECT_FALSE(bitcoinUtxoEntitys(*file).findAll(bitcoinUtxoEntitys(*file).where("id", db::WhereClause::any()))
                   .front()
                   .eventPosition.has_value());
  // The first positioned write of each row goes through, a second one of the
  // same event does not.
  EXPECT_TRUE(loop->runUntilComplete(store.upsertUTXOAt("w1", sampleCoin(txidOf('a'), 0, UTXOStatus::spent), 1)));
  EXPECT_FALSE(loop->runUntilComplete(store.upsertUTXOAt("w1", sampleCoin(txidOf('a'), 0, UTXOStatus::voided), 1)));
  EXPECT_EQ(loop->runUntilComplete(store.getUTXO("w1", txidOf('a'), 0))->status, UTXOStatus::spent);
  EXPECT_TRUE(loop->runUntilComplete(
      store.storeDeferredPaymentAt(positionedPayment(txidOf('b'), DeferredPaymentState::seen), 1)));
  EXPECT_FALSE(loop->runUntilComplete(
      store.storeDeferredPaymentAt(positionedPayment(txidOf('b'), DeferredPaymentState::failed), 1)));
  EXPECT_EQ(loop->runUntilComplete(store.getDeferredPayment("w1", txidOf('b')))->state, DeferredPaymentState::seen);
  EXPECT_TRUE(loop->runUntilComplete(
      store.storeTransactionAt("w1", sampleTransaction(txidOf('e'), TransactionStatus::seenOnNetwork), 2)));
  EXPECT_FALSE(loop->runUntilComplete(
      store.storeTransactionAt("w1", sampleTransaction(txidOf('e'), TransactionStatus::confirmed, 7), 1)));
  EXPECT_EQ(loop->runUntilComplete(store.getTransaction(txidOf('e'), std::string("w1")))->status,
            TransactionStatus::seenOnNetwork);
}

}  // namespace
}  // namespace qm::wallet
