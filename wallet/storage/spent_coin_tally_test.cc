// The database back end keeps each wallet's count of spent coins and of coin
// writes in a tally row moved by the coin writes themselves: after every
// write the spent count must equal a count of the coin rows, and the
// coin-rows version must have moved exactly when a row was written, also for
// writes skipped by their position, writes rolled back with the transaction
// they joined, a deleted wallet and a file (or a database) without a tally.

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "runtime/db_write_scope.h"
#include "wallet/storage/bitcoin_utxo_entity.h"
#include "wallet/storage/read_model_storage_test_support.h"

namespace qm::wallet {
namespace {

using testing::sampleCoin;
using testing::txidOf;

std::int64_t spentRowsOf(db::Database& database, const std::string& walletId) {
  auto rows = bitcoinUtxoEntitys(database);
  return BitcoinUtxoEntity::walletIdStatusEqualTo(rows, walletId, std::string(enumName(UTXOStatus::spent))).count();
}

std::optional<std::int64_t> tallyRowOf(db::Database& database, const std::string& walletId) {
  auto tally = database.collection(DbWalletStorage::coinTallySchema().name()).getByIndex("walletId", {walletId});
  if (!tally) return std::nullopt;
  return tally->integer("spentCount");
}

class SpentCoinTallyTest : public ::testing::Test {
 protected:
  template <class T>
  T run(const Future<T>& f) {
    return backend_.loop->runUntilComplete(f);
  }
  DbWalletStorage& store() { return backend_.storage; }
  db::Database& database() { return *backend_.db.get(); }

  testing::DbBackend backend_;
};

// One write of the sequence: the coin (txid letter, vout), its new status,
// and a position (none: a plain write).
struct TallyStep {
  const char* what;
  char wallet;  // '1' or '2'
  char txid;
  std::int64_t vout;
  UTXOStatus status;
  std::optional<std::int64_t> position;
};

TEST_F(SpentCoinTallyTest, TheTallyEqualsTheSpentRowsAfterEveryWrite) {
  using S = UTXOStatus;
  const TallyStep steps[] = {
      {"a new available coin", '1', 'a', 0, S::available, std::nullopt},
      {"a coin stored spent at once", '1', 'a', 1, S::spent, std::nullopt},
      {"available turned spent", '1', 'a', 0, S::spent, std::nullopt},
      {"spent written spent again", '1', 'a', 0, S::spent, std::nullopt},
      {"another wallet's row of the same output", '2', 'a', 0, S::spent, std::nullopt},
      {"spent turned back to pending", '1', 'a', 1, S::pending, std::nullopt},
      {"a positioned spend", '1', 'b', 0, S::spent, 10},
      {"a positioned write of an earlier event, skipped", '1', 'b', 0, S::available, 9},
      {"a positioned write of a later event", '1', 'b', 0, S::reserved, 11},
      {"reserved, then spent", '1', 'b', 0, S::spent, 12},
      {"a voided coin", '1', 'c', 0, S::voided, std::nullopt},
  };
  std::int64_t applied = 0;
  for (const TallyStep& step : steps) {
    SCOPED_TRACE(step.what);
    const std::string walletId = std::string("w") + step.wallet;
    const std::string other = step.wallet == '1' ? "w2" : "w1";
    const std::optional<std::int64_t> versionBefore = this->run(store().coinRowsVersion(walletId));
    const std::optional<std::int64_t> otherBefore = this->run(store().coinRowsVersion(other));
    const BitcoinUtxo coin = sampleCoin(txidOf(step.txid), step.vout, step.status);
    bool written = true;
    if (step.position) {
      written = this->run(store().upsertUTXOAt(walletId, coin, *step.position));
    } else {
      this->run(store().upsertUTXO(walletId, coin));
    }
    for (const char* w : {"w1", "w2"}) {
      EXPECT_EQ(this->run(store().countSpentUTXOs(w)), spentRowsOf(database(), w)) << w;
    }
    const std::optional<std::int64_t> versionAfter = this->run(store().coinRowsVersion(walletId));
    ASSERT_TRUE(versionAfter.has_value());
    EXPECT_EQ(versionAfter != versionBefore, written);
    EXPECT_EQ(this->run(store().coinRowsVersion(other)), otherBefore);
    ++applied;
  }
  EXPECT_EQ(applied, static_cast<std::int64_t>(std::size(steps)));
  EXPECT_EQ(this->run(store().countSpentUTXOs("w1")), 2);
  EXPECT_EQ(tallyRowOf(database(), "w1"), 2);

  // A deleted wallet has no spent coin, and its version moves on: a wallet
  // made again never repeats one of the old wallet's versions.
  const std::optional<std::int64_t> beforeDeletion = this->run(store().coinRowsVersion("w1"));
  this->run(store().deleteWallet("w1"));
  EXPECT_EQ(tallyRowOf(database(), "w1"), 0);
  EXPECT_EQ(this->run(store().countSpentUTXOs("w1")), 0);
  EXPECT_EQ(this->run(store().countSpentUTXOs("w2")), 1);
  const std::optional<std::int64_t> afterDeletion = this->run(store().coinRowsVersion("w1"));
  EXPECT_GT(afterDeletion, beforeDeletion);
  this->run(store().upsertUTXO("w1", sampleCoin(txidOf('a'), 0)));
  EXPECT_GT(this->run(store().coinRowsVersion("w1")), afterDeletion);
}

TEST_F(SpentCoinTallyTest, ASpendRolledBackWithItsTransactionLeavesTheTallyAsItWas) {
  this->run(store().upsertUTXO("w1", sampleCoin(txidOf('a'), 0, UTXOStatus::spent)));
  this->run(store().upsertUTXO("w1", sampleCoin(txidOf('a'), 1)));
  std::function<Future<bool>()> failing = [this]() -> Future<bool> {
    Future<void> spending = store().upsertUTXO("w1", sampleCoin(txidOf('a'), 1, UTXOStatus::spent));
    co_await spending;
    throw std::runtime_error("the event failed after its spend");
  };
  const std::optional<std::int64_t> version = this->run(store().coinRowsVersion("w1"));
  EXPECT_THROW(this->run(store().writeAsOne(failing)), std::runtime_error);
  EXPECT_EQ(this->run(store().coinRowsVersion("w1")), version);
  EXPECT_EQ(this->run(store().getUTXO("w1", txidOf('a'), 1))->status, UTXOStatus::available);
  EXPECT_EQ(this->run(store().countSpentUTXOs("w1")), 1);
  EXPECT_EQ(tallyRowOf(database(), "w1"), 1);
}

TEST_F(SpentCoinTallyTest, RowsWithoutATallyAreCountedAndTheFirstWriteMakesTheTallyFromTheCount) {
  // Spent rows as a file from before the tally holds them: no tally row.
  auto rows = bitcoinUtxoEntitys(database());
  for (std::int64_t vout = 0; vout < 3; ++vout) {
    BitcoinUtxoEntity row = BitcoinUtxoEntity::fromDomain(sampleCoin(txidOf('a'), vout, UTXOStatus::spent), "w1");
    rows.put(row);
  }
  EXPECT_EQ(tallyRowOf(database(), "w1"), std::nullopt);
  EXPECT_EQ(this->run(store().countSpentUTXOs("w1")), 3);
  // Without a tally there is no version: a reader reads the rows afresh.
  EXPECT_EQ(this->run(store().coinRowsVersion("w1")), std::nullopt);
  this->run(store().upsertUTXO("w1", sampleCoin(txidOf('b'), 0)));
  EXPECT_EQ(tallyRowOf(database(), "w1"), 3);
  EXPECT_TRUE(this->run(store().coinRowsVersion("w1")).has_value());
  this->run(store().upsertUTXO("w1", sampleCoin(txidOf('b'), 0, UTXOStatus::spent)));
  EXPECT_EQ(tallyRowOf(database(), "w1"), 4);
  EXPECT_EQ(this->run(store().countSpentUTXOs("w1")), 4);
}

TEST(SpentCoinTallyWithoutCollectionTest, ADatabaseOpenedWithoutTheTallyCountsTheRows) {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::vector<db::CollectionSchema> schemas;
  for (auto& s : VadUzoredSchemas::walletSchemas()) {
    if (s.name() != DbWalletStorage::coinTallySchema().name()) schemas.push_back(std::move(s));
  }
  testing::TempDatabase file(schemas);
  DbWalletStorage store(file.get());
  loop->runUntilComplete(store.upsertUTXO("w1", sampleCoin(txidOf('a'), 0, UTXOStatus::spent)));
  loop->runUntilComplete(store.upsertUTXO("w1", sampleCoin(txidOf('a'), 1)));
  loop->runUntilComplete(store.upsertUTXO("w1", sampleCoin(txidOf('a'), 1, UTXOStatus::spent)));
  EXPECT_EQ(loop->runUntilComplete(store.countSpentUTXOs("w1")), 2);
  EXPECT_EQ(loop->runUntilComplete(store.coinRowsVersion("w1")), std::nullopt);
  loop->runUntilComplete(store.deleteWallet("w1"));
  EXPECT_EQ(loop->runUntilComplete(store.countSpentUTXOs("w1")), 0);
}

}  // namespace
}  // namespace qm::wallet
