#include "runtime/db_write_scope.h"

#include <gtest/gtest.h>

#include "runtime/queue_test_support.h"

namespace qm::runtime {
namespace {

using testing::QueueDbTest;

class DbWriteScopeTest : public QueueDbTest {
 protected:
  std::int64_t metaRows() const { return db_->collection(kQueueMetaCollection).count(); }
};

Future<void> writeMeta(std::shared_ptr<db::Database> db, std::int64_t version) {
  QueueMetaRecord meta;
  meta.schemaVersion = version;
  db->collection(kQueueMetaRecordType).put(meta);
  co_return;
}

TEST_F(DbWriteScopeTest, NestedRunsJoinAndAllWritesGoTogether) {
  auto db = db_;
  auto outer = DbWriteScope::run(db_, [db]() -> Future<bool> {
    bool active = DbWriteScope::isActive(db);
    auto inner = DbWriteScope::run(db, [db]() -> Future<bool> {
      auto written = writeMeta(db, 7);
      co_await written;
      co_return DbWriteScope::isActive(db);
    });
    bool innerActive = co_await inner;
    co_return active && innerActive;
  });
  EXPECT_FALSE(DbWriteScope::isActive(db_));
  EXPECT_TRUE(run(outer));
  EXPECT_EQ(metaVersion(), 7);
}

TEST_F(DbWriteScopeTest, AFailingBodyKeepsNoneOfItsWritesNestedOnesIncluded) {
  auto db = db_;
  auto outer = DbWriteScope::run(db_, [db]() -> Future<void> {
    auto inner = DbWriteScope::run(db, [db] { return writeMeta(db, 7); });
    co_await inner;
    throw StateError("later step failed");
  });
  EXPECT_THROW(run(outer), StateError);
  EXPECT_EQ(metaRows(), 0);
  EXPECT_FALSE(db_->writeTransactionOpen());
}

TEST_F(DbWriteScopeTest, AnUnrelatedTaskWaitsForItsOwnTransaction) {
  auto db = db_;
  auto order = std::make_shared<std::vector<std::string>>();
  auto first = DbWriteScope::run(db_, [db, order]() -> Future<void> {
    order->push_back("first begins");
    auto pause = delay(Duration::seconds(1));
    co_await pause;
    auto written = writeMeta(db, 1);
    co_await written;
    order->push_back("first ends");
  });
  // Started by the test, not by the first body: it must not join.
  auto second = DbWriteScope::run(db_, [db, order]() -> Future<void> {
    order->push_back(std::string("second runs, sees ") + (db->collection(kQueueMetaRecordType).get(1) ? "1" : "0"));
    co_return;
  });
  EXPECT_FALSE(DbWriteScope::isActive(db_));
  run(second);
  run(first);
  EXPECT_EQ(*order, (std::vector<std::string>{"first begins", "first ends", "second runs, sees 1"}));
}

TEST_F(DbWriteScopeTest, OtherInstancesAreNotActive) {
  db::testing::TempDir otherDir;
  auto other = db::Database::open({otherDir.path(), "other", DbStorage::requiredSchemas()});
  auto db = db_;
  auto scope = DbWriteScope::run(db_, [db, other]() -> Future<bool> {
    co_return DbWriteScope::isActive(db) && !DbWriteScope::isActive(other);
  });
  EXPECT_TRUE(run(scope));
  EXPECT_FALSE(DbWriteScope::isActive(std::shared_ptr<db::Database>()));
  other->close();
}

TEST_F(DbWriteScopeTest, RunOnAClosedInstanceFails) {
  db_->close();
  auto db = db_;
  auto scope = DbWriteScope::run(db_, [db] { return writeMeta(db, 1); });
  EXPECT_THROW(run(scope), StateError);
  EXPECT_FALSE(DbWriteScope::isActive(db_));
}

}  // namespace
}  // namespace qm::runtime
