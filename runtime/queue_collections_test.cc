#include "runtime/queue_collections.h"

#include <gtest/gtest.h>

#include "platform/db/db_errors.h"
#include "runtime/queue_test_support.h"

namespace qm::runtime {
namespace {

using testing::QueueDbTest;

TEST(QueueKeysTest, PartsJoinWithTheUnitSeparator) {
  EXPECT_EQ(entryKeyFor("arc_broadcast_retry", "e1"), std::string("arc_broadcast_retry\x1f") + "e1");
  EXPECT_EQ(lockKeyFor("arc_broadcast_retry", "e1"), entryKeyFor("arc_broadcast_retry", "e1"));
  EXPECT_EQ(queueStatusKeyFor("arc_broadcast_retry", EntryStatus::pending),
            std::string("arc_broadcast_retry\x1f") + "pending");
  EXPECT_EQ(queueStatusKeyFor("q", EntryStatus::deadLetter), std::string("q\x1f") + "deadLetter");
  // Names that would run together with another separator stay apart.
  EXPECT_NE(entryKeyFor("a_b", "c"), entryKeyFor("a", "b_c"));
}

TEST(QueueSchemasTest, RequiredSchemasInOrderWithTheirIndexes) {
  auto schemas = DbStorage::requiredSchemas();
  ASSERT_EQ(schemas.size(), 4u);
  EXPECT_EQ(schemas[0].name(), "QueueCollection");
  EXPECT_EQ(schemas[1].name(), "QueueEntryCollection");
  EXPECT_EQ(schemas[2].name(), "QueueLockCollection");
  EXPECT_EQ(schemas[3].name(), "QueueMetaCollection");

  std::vector<std::string> props;
  for (const auto& p : schemas[1].properties()) props.push_back(p.name);
  EXPECT_EQ(props, (std::vector<std::string>{"attempts", "createdAt", "data", "entryId", "entryKey", "errorMessage",
                                             "expiresAt", "lastUpdatedAt", "nextRetryAt", "priority", "queueName",
                                             "queueStatusKey", "scheduledFor", "status"}));
  std::vector<std::string> indexes;
  for (const auto& ix : schemas[1].indexes()) {
    indexes.push_back(ix.name);
    EXPECT_FALSE(ix.unique) << ix.name;
  }
  EXPECT_EQ(indexes, (std::vector<std::string>{"queueName_expiresAt", "status", "entryKey",
                                               "queueStatusKey_priority_createdAt"}));
  const auto* order = schemas[1].index("queueStatusKey_priority_createdAt");
  ASSERT_TRUE(order);
  EXPECT_EQ(order->parts[0].kind, db::IndexKind::Hash);
  EXPECT_EQ(order->parts[1].kind, db::IndexKind::Value);
  EXPECT_EQ(order->parts[2].kind, db::IndexKind::Value);

  std::vector<std::pair<std::string, bool>> lockIndexes;
  for (const auto& ix : schemas[2].indexes()) lockIndexes.emplace_back(ix.name, ix.unique);
  EXPECT_EQ(lockIndexes, (std::vector<std::pair<std::string, bool>>{
                             {"lockId", true}, {"expiresAt", false}, {"lockKey", true}}));
  EXPECT_TRUE(schemas[0].index("name")->unique);
  EXPECT_TRUE(schemas[3].indexes().empty());
}

class QueueCollectionsTest : public QueueDbTest {};

TEST_F(QueueCollectionsTest, TheStatusKeyFollowsTheStatusOnEveryWrite) {
  auto entries = db_->collection(kQueueEntryRecordType);
  QueueEntryRecord rec;
  rec.entryId = "e1";
  rec.queueName = "q";
  rec.status = EntryStatus::deadLetter;
  entries.put(rec);
  auto row = entries.rows().get(rec.id);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->text("queueStatusKey"), std::string("q\x1f") + "deadLetter");
  EXPECT_EQ(row->text("entryKey"), std::string("q\x1f") + "e1");
  EXPECT_EQ(row->text("status"), "deadLetter");
  rec.status = EntryStatus::pending;
  entries.put(rec);
  EXPECT_EQ(entries.rows().get(rec.id)->text("queueStatusKey"), std::string("q\x1f") + "pending");
}

TEST_F(QueueCollectionsTest, AnUnknownStoredStatusReadsAsPending) {
  auto rows = db_->collection(kQueueEntryCollection);
  db::Row row = rows.newRow();
  row.set("entryId", "e1").set("queueName", "q").set("status", "archived").set("attempts", 0).set("priority", 0);
  rows.put(row);
  auto rec = db_->collection(kQueueEntryRecordType).get(row.id());
  ASSERT_TRUE(rec);
  EXPECT_EQ(rec->status, EntryStatus::pending);
  EXPECT_EQ(rec->data, "");  // absent data reads as empty text
}

TEST_F(QueueCollectionsTest, TwoLeasesOfOneEntryCannotBothBeWritten) {
  auto locks = db_->collection(kQueueLockRecordType);
  QueueLockRecord first;
  first.queueName = "q";
  first.entryId = "e1";
  first.lockId = "token-1";
  locks.put(first);
  QueueLockRecord second = first;
  second.id = db::kAutoIncrement;
  second.lockId = "token-2";
  try {
    locks.put(second);
    FAIL() << "no error";
  } catch (const db::UniqueViolationError& e) {
    EXPECT_EQ(e.index(), "lockKey");
    EXPECT_NE(e.toString().find("Unique index violated"), std::string::npos);
  }
  // Another queue's lease of the same entry id is another key.
  second.queueName = "other";
  locks.put(second);
  EXPECT_EQ(locks.count(), 2);
}

TEST_F(QueueCollectionsTest, DateTimesReadBackLocalWithMicroseconds) {
  auto entries = db_->collection(kQueueEntryRecordType);
  QueueEntryRecord rec;
  rec.entryId = "e1";
  rec.queueName = "q";
  rec.createdAt = DateTime::fromMicrosecondsSinceEpoch(1704067200123456, true);
  rec.expiresAt = rec.createdAt + Duration(1);
  entries.put(rec);
  auto back = entries.get(rec.id);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->createdAt, rec.createdAt);
  EXPECT_FALSE(back->createdAt.isUtc());
  EXPECT_EQ(back->expiresAt, rec.createdAt + Duration(1));
  EXPECT_FALSE(back->scheduledFor);
}

}  // namespace
}  // namespace qm::runtime
