// A read-model file of each older layout opens into today's in place:
// every row kept as it was, the same answers as a file written in today's
// layout, and a process killed at any step of the change leaves the older
// layout whole, which the next open changes.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "platform/db/temp_dir_for_test.h"
#include "wallet/storage/older_layout_test_support.h"

namespace qm::wallet {
namespace older_layout_test {

constexpr std::int64_t kTransactions = 300;

std::shared_ptr<db::Database> openInstance(const std::string& directory, const std::string& name) {
  return db::Database::open({.directory = directory, .name = name, .schemas = VadUzoredSchemas::allSchemas()});
}

// What the storage answers of the wallet, as texts to compare.
std::vector<std::string> answersOf(const std::string& directory, const std::string& name) {
  auto loop = EventLoop::createVirtual();
  auto db = openInstance(directory, name);
  auto storage = std::make_shared<DbWalletStorage>(db);
  std::vector<std::string> out;
  for (const BitcoinTransaction& tx : loop->runUntilComplete(storage->getTransactionHistory("w1"))) {
    out.push_back("history " + tx.txid + " " + std::string(enumName(tx.status)) + " " + tx.netAmount.toString());
    const auto byTxid = loop->runUntilComplete(storage->getTransaction(tx.txid, std::nullopt));
    out.push_back("by txid " + (byTxid ? byTxid->txid + " " + byTxid->walletId.value_or("-") : "none"));
    for (const TransactionAddressLink& link : loop->runUntilComplete(storage->getTransactionAddresses("w1", tx.txid)).outputs) {
      out.push_back("link " + tx.txid + " " + link.address + " " + link.amount.toString());
    }
  }
  for (const BitcoinUtxo& coin : loop->runUntilComplete(storage->getUTXOs("w1"))) {
    out.push_back("coin " + coin.key() + " " + std::string(enumName(coin.status)) + " " + coin.satoshis.toString());
  }
  for (const std::string& address : loop->runUntilComplete(storage->getWalletAddresses("w1"))) {
    const auto metadata = loop->runUntilComplete(storage->getAddressMetadata("w1", address));
    out.push_back("address " + address + " " + (metadata ? std::to_string(metadata->derivationIndex.value_or(-1)) : "none"));
  }
  out.push_back("spent " + std::to_string(loop->runUntilComplete(storage->countSpentUTXOs("w1"))));
  db->close();
  return out;
}

void copyFiles(const std::string& from, const std::string& to, const std::string& name) {
  for (const auto& entry : std::filesystem::directory_iterator(from)) {
    if (entry.path().filename().string().rfind(name + ".", 0) == 0) {
      std::filesystem::copy_file(entry.path(), std::filesystem::path(to) / entry.path().filename());
    }
  }
}

class OlderLayoutTest : public ::testing::TestWithParam<older_layout::Layout> {
 protected:
  void SetUp() override {
    older_layout::build(older_.path(), "wallet", kTransactions, true, GetParam());
    older_layout::build(today_.path(), "wallet", kTransactions, false);
    olderPath_ = db::Database::dataFilePath(older_.path(), "wallet");
    rows_ = older_layout::everyRow(olderPath_);
    olderSchema_ = older_layout::schemaOf(olderPath_);
    todaySchema_ = older_layout::schemaOf(db::Database::dataFilePath(today_.path(), "wallet"));
  }
  void TearDown() override { db::Database::setSchemaStepHookForTesting({}); }

  db::testing::TempDir older_;
  db::testing::TempDir today_;
  std::string olderPath_;
  std::vector<std::vector<std::string>> rows_;
  std::vector<std::string> olderSchema_;
  std::vector<std::string> todaySchema_;
};

TEST_P(OlderLayoutTest, OpensInTodaysLayoutWithEveryRowAndTheSameAnswers) {
  // The generator's file is the older layout, and differs from today's.
  ASSERT_NE(olderSchema_, todaySchema_);
  // Transactions, coins and links, a proof every other one, an address per
  // ten and one more, the wallet row and its coin tally.
  ASSERT_EQ(rows_.size(), static_cast<std::size_t>(3 * kTransactions + kTransactions / 2 + kTransactions / 10 + 1 + 2));
  openInstance(older_.path(), "wallet")->close();
  EXPECT_EQ(older_layout::schemaOf(olderPath_), todaySchema_);
  EXPECT_EQ(older_layout::everyRow(olderPath_), rows_);
  const std::vector<std::string> answers = answersOf(older_.path(), "wallet");
  EXPECT_GT(answers.size(), static_cast<std::size_t>(2 * kTransactions));
  EXPECT_EQ(answers, answersOf(today_.path(), "wallet"));
}

TEST_P(OlderLayoutTest, AKillAtAnyStepLeavesTheOlderLayoutWholeAndTheNextOpenFinishesIt) {
  // The steps of the change, counted on a copy.
  std::int64_t steps = 0;
  {
    db::testing::TempDir counting;
    copyFiles(older_.path(), counting.path(), "wallet");
    db::Database::setSchemaStepHookForTesting([&](const std::string&) { ++steps; });
    openInstance(counting.path(), "wallet")->close();
    db::Database::setSchemaStepHookForTesting({});
  }
  // From the first layout: three of the coins' indexes, five of the
  // transactions' and one of the addresses' answered by others or by no
  // stored index, the links' narrower key made, its wider one and the
  // wallet's dropped, and four link indexes that nothing queries dropped,
  // then the commit. From the second: two of the coins', three of the
  // transactions', the three link steps, the commit.
  ASSERT_EQ(steps, GetParam() == older_layout::Layout::everyIndex ? 17 : 9);
  std::int64_t killed = 0;
  for (std::int64_t at = 1; at <= steps; ++at) {
    SCOPED_TRACE("killed at step " + std::to_string(at));
    db::testing::TempDir folder;
    copyFiles(older_.path(), folder.path(), "wallet");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      std::int64_t seen = 0;
      db::Database::setSchemaStepHookForTesting([&](const std::string&) {
        if (++seen == at) raise(SIGKILL);
      });
      try {
        openInstance(folder.path(), "wallet");
      } catch (...) {
      }
      _exit(3);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "status " << status;
    const std::string path = db::Database::dataFilePath(folder.path(), "wallet");
    // Nothing of the change reached the file.
    EXPECT_EQ(older_layout::schemaOf(path), olderSchema_);
    EXPECT_EQ(older_layout::everyRow(path), rows_);
    openInstance(folder.path(), "wallet")->close();
    EXPECT_EQ(older_layout::schemaOf(path), todaySchema_);
    EXPECT_EQ(older_layout::everyRow(path), rows_);
    ++killed;
  }
  EXPECT_EQ(killed, steps);
}

INSTANTIATE_TEST_SUITE_P(Layouts, OlderLayoutTest,
                         ::testing::Values(older_layout::Layout::everyIndex, older_layout::Layout::servedIndexes),
                         [](const ::testing::TestParamInfo<older_layout::Layout>& info) {
                           return std::string(older_layout::nameOf(info.param));
                         });

}  // namespace older_layout_test
}  // namespace qm::wallet
