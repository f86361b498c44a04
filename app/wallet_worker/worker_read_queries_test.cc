#include "app/wallet_worker/worker_read_queries.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/wallet_worker/wallet_delete_follow_up.h"
#include "platform/async/event_loop.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "wallet/storage/bitcoin_transaction_entity.h"
#include "wallet/storage/vaduzored_schemas.h"
#include "wallet/storage/wallet_metadata_entity.h"

namespace qm::app::worker {
namespace {

class WorkerReadQueriesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    database_ = db::Database::open(
        {.directory = dir_.path(), .name = "wallet", .schemas = wallet::VadUzoredSchemas::allSchemas()});
  }
  void TearDown() override { database_->close(); }

  void addWallet(std::string id, std::string confirmed, std::string unconfirmed, bool deleted = false) {
    wallet::WalletMetadataEntity row{.walletId = std::move(id), .name = "n", .isDeleted = deleted,
                                     .confirmedBalance = std::move(confirmed),
                                     .unconfirmedBalance = std::move(unconfirmed)};
    wallet::walletMetadataEntitys(*database_).put(row);
  }
  void addTransaction(std::string walletId, std::string txid, bool incoming, std::string in, std::string out,
                      DateTime createdAt, std::optional<std::int64_t> height = std::nullopt) {
    wallet::BitcoinTransactionEntity row{.walletId = std::move(walletId), .txid = std::move(txid), .rawHex = "00",
                                         .blockHeight = height, .confirmations = height ? 3 : 0,
                                         .totalInput = std::move(in), .totalOutput = std::move(out), .fee = "10",
                                         .isIncoming = incoming, .isOutgoing = !incoming, .status = "confirmed",
                                         .createdAt = createdAt};
    wallet::bitcoinTransactionEntitys(*database_).put(row);
  }
  static std::string failureOf(const std::function<void()>& f) {
    try {
      f();
    } catch (const std::exception& e) {
      return errorText(e);
    }
    return "(no failure)";
  }

  std::unique_ptr<EventLoop> loop_ = EventLoop::createVirtual();
  db::testing::TempDir dir_;
  std::shared_ptr<db::Database> database_;
};

TEST_F(WorkerReadQueriesTest, BalanceSumsWithoutRoundingAndReadsDeletedRows) {
  addWallet("w1", "18446744073709551615", "10");
  addWallet("gone", "7", "0", /*deleted=*/true);
  struct Case {
    const char* name;
    std::string walletId;
    std::string confirmed, unconfirmed, total;
  };
  const Case cases[] = {
      {"beyond 64 bits", "w1", "18446744073709551615", "10", "18446744073709551625"},
      {"a row marked deleted still answers", "gone", "7", "0", "7"},
  };
  for (const Case& c : cases) {
    ValueMap data = walletBalanceData(*database_, c.walletId);
    EXPECT_EQ(data.find("confirmedBalance")->asText(), c.confirmed) << c.name;
    EXPECT_EQ(data.find("unconfirmedBalance")->asText(), c.unconfirmed) << c.name;
    EXPECT_EQ(data.find("totalBalance")->asText(), c.total) << c.name;
  }
  EXPECT_EQ(failureOf([&] { walletBalanceData(*database_, "nope"); }), "Exception: Wallet not found: nope");
}

TEST_F(WorkerReadQueriesTest, TransactionAmountsAreTheSameBothWaysNewestFirst) {
  const DateTime t0 = DateTime::utc(2026, 1, 1);
  addTransaction("w1", "out", /*incoming=*/false, "1500", "1200", t0);
  addTransaction("w1", "in", /*incoming=*/true, "1500", "1800", t0 + Duration::seconds(60));
  addTransaction("w1", "oldest", /*incoming=*/true, "0", "5", t0 - Duration::seconds(60));
  addTransaction("w2", "other", /*incoming=*/true, "0", "9", t0 + Duration::seconds(120));

  ValueMap all = transactionListData(*database_, "w1", 0, 50);
  const ValueList& list = all.find("transactions")->asList();
  ASSERT_EQ(list.size(), 3u);
  struct Row {
    std::string txid, amount;
    bool incoming;
  };
  const Row expected[] = {{"in", "300", true}, {"out", "300", false}, {"oldest", "5", true}};
  for (std::size_t i = 0; i < 3; ++i) {
    const ValueMap& row = list[i].asMap();
    EXPECT_EQ(row.find("txid")->asText(), expected[i].txid) << i;
    EXPECT_EQ(row.find("amount")->asText(), expected[i].amount) << expected[i].txid;
    EXPECT_EQ(row.find("isIncoming")->asBool(), expected[i].incoming) << expected[i].txid;
    EXPECT_TRUE(row.find("timestamp")->isText()) << expected[i].txid;
  }

  ValueMap page = transactionListData(*database_, "w1", 1, 1);
  ASSERT_EQ(page.find("transactions")->asList().size(), 1u);
  EXPECT_EQ(page.find("transactions")->asList()[0].asMap().find("txid")->asText(), "out");
}

TEST_F(WorkerReadQueriesTest, DetailFindsATransactionOfAnyWallet) {
  addTransaction("w2", "t-other", /*incoming=*/false, "1500", "1200", DateTime::utc(2026, 1, 1), 812);
  addTransaction("w1", "t-open", /*incoming=*/true, "0", "50", DateTime::utc(2026, 1, 1));
  ValueMap detail = transactionDetailData(*database_, "t-other");
  EXPECT_EQ(detail.find("txid")->asText(), "t-other");
  EXPECT_EQ(detail.find("blockHeight")->asInt(), 812);
  EXPECT_EQ(detail.find("confirmations")->asInt(), 3);
  EXPECT_EQ(detail.find("totalInput")->asText(), "1500");
  EXPECT_EQ(detail.find("totalOutput")->asText(), "1200");
  EXPECT_EQ(detail.find("fee")->asText(), "10");
  EXPECT_EQ(detail.find("rawHex")->asText(), "00");
  EXPECT_TRUE(detail.find("isOutgoing")->asBool());
  EXPECT_TRUE(transactionDetailData(*database_, "t-open").find("blockHeight")->isNull());
  EXPECT_EQ(failureOf([&] { transactionDetailData(*database_, "nope"); }), "Exception: Transaction not found: nope");
}

TEST_F(WorkerReadQueriesTest, DeleteFollowUpEndsWhenTheRowIsMarkedOrAfterTenSeconds) {
  struct Case {
    const char* name;
    bool rowExists;
    std::optional<Duration> markedAfter;  // none: never
    bool lookupFails;
    std::optional<std::string> result;    // none: settled
    Duration elapsed;
  };
  const Case cases[] = {
      {"no row at all", false, std::nullopt, false, std::nullopt, Duration()},
      {"marked after 1.25 s", true, Duration::milliseconds(1250), false, std::nullopt, Duration::milliseconds(1300)},
      {"never marked", true, std::nullopt, false, "Wallet w was still present 10 seconds after its delete",
       Duration::seconds(10)},
      {"lookup fails", true, std::nullopt, true, "Bad state: database closed", Duration()},
  };
  for (const Case& c : cases) {
    database_->close();
    std::filesystem::remove(db::Database::dataFilePath(dir_.path(), "wallet"));
    SetUp();
    if (c.rowExists) addWallet("w", "0", "0");
    const Duration start = loop_->now();
    int lookups = 0;
    if (c.markedAfter) {
      loop_->startTimer(*c.markedAfter, [this] {
        auto rows = wallet::walletMetadataEntitys(*database_);
        auto row = rows.findFirst(rows.query());
        row->isDeleted = true;
        rows.put(*row);
      });
    }
    LogCapture capture(logformat::walletWorker);
    auto settled = [&]() -> bool {
      ++lookups;
      if (c.lookupFails) throw StateError("database closed");
      return walletDeleteSettled(*database_, "w");
    };
    std::optional<std::string> result = loop_->runUntilComplete(followWalletDelete(settled, "w"));
    EXPECT_EQ(result, c.result) << c.name;
    EXPECT_EQ(loop_->now() - start, c.elapsed) << c.name;
    if (c.name == std::string("never marked")) {
      EXPECT_EQ(lookups, 100) << c.name;
    }
    EXPECT_EQ(capture.contains("[WalletCoordinator] Could not follow the delete of w: Bad state: database closed"),
              c.lookupFails)
        << c.name;
  }
}

}  // namespace
}  // namespace qm::app::worker
