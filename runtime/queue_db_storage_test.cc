#include "runtime/queue_db_storage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <barrier>
#include <set>
#include <thread>

#include "platform/db/db_errors.h"
#include "runtime/db_write_scope.h"
#include "runtime/queue_test_support.h"

namespace qm::runtime {
namespace {

using testing::QueueDbTest;

constexpr const char* kQ = "q";

class DbStorageTest : public QueueDbTest {
 protected:
  void SetUp() override {
    QueueDbTest::SetUp();
    storage_ = std::make_shared<DbStorage>(db_);
  }

  void store(const StoredEntry& e, StoreConflict c = StoreConflict::fail, const std::string& queue = kQ) {
    run(storage_->store(queue, e, c));
  }
  std::optional<StoredEntry> retrieve(const std::string& queue = kQ) { return run(storage_->retrieve(queue)); }
  void update(const std::string& id, EntryStatus status, std::optional<std::string> lockId, StatusDetails d = {},
              const std::string& queue = kQ) {
    run(storage_->updateEntryStatus(queue, id, status, std::move(lockId), std::move(d)));
  }
  std::int64_t count(const std::string& queue = kQ) { return run(storage_->count(queue)); }

  std::shared_ptr<DbStorage> storage_;
};

// ---- store ----------------------------------------------------------------------------

TEST_F(DbStorageTest, StoreConflicts) {
  struct Case {
    StoreConflict conflict;
    bool throws;
    std::int64_t storedN;
  };
  const std::vector<Case> cases = {
      {StoreConflict::fail, true, 1},
      {StoreConflict::ignore, false, 1},
      {StoreConflict::replace, false, 2},
  };
  for (const auto& c : cases) {
    std::string queue = "q_" + std::string(storeConflictName(c.conflict));
    store(entry("a", Value::map({{"n", 1}})), StoreConflict::fail, queue);
    std::int64_t rowId = requireRecord(queue, "a").id;
    StoredEntry second = entry("a", Value::map({{"n", 2}}));
    second.priority = 7;
    if (c.throws) {
      try {
        store(second, c.conflict, queue);
        FAIL() << "no error";
      } catch (const DuplicateEntryException& e) {
        EXPECT_EQ(e.queueName(), queue);
        EXPECT_EQ(e.entryId(), "a");
      }
    } else {
      store(second, c.conflict, queue);
    }
    auto rec = requireRecord(queue, "a");
    EXPECT_EQ(rec.id, rowId) << toString(c.conflict);
    EXPECT_EQ(rec.data, "{\"n\":" + std::to_string(c.storedN) + "}") << toString(c.conflict);
    EXPECT_EQ(rec.priority, c.storedN == 2 ? 7 : 0);
  }
  EXPECT_EQ(records().size(), 3u);
}

TEST_F(DbStorageTest, ReplaceKeepsOneRowPerKey) {
  // Rows written with the same key by hand (the key index is not unique).
  for (int i = 0; i < 3; ++i) {
    QueueEntryRecord rec;
    rec.entryId = "dup";
    rec.queueName = kQ;
    rec.data = "{}";
    putRecord(rec);
  }
  store(entry("dup", Value::map({{"kept", true}})), StoreConflict::replace);
  auto rows = records();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].id, 1);
  EXPECT_EQ(rows[0].data, R"({"kept":true})");
}

TEST_F(DbStorageTest, TheQueueRowIsWrittenWithTheFirstEntryOnly) {
  store(entry("a"));
  DateTime first = now();
  advance(Duration::seconds(5));
  store(entry("b"));
  auto queues = db_->collection(kQueueRecordType);
  auto rows = queues.findAll(queues.query());
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].name, kQ);
  EXPECT_EQ(rows[0].createdAt, first);
  EXPECT_EQ(rows[0].lastUpdatedAt, first);
}

TEST_F(DbStorageTest, AnEntryStoredAfterItsExpiryIsStoredExpired) {
  StoredEntry e = entry("old");
  e.expiresAt = now() - Duration(1);
  store(e);
  EXPECT_EQ(requireRecord(kQ, "old").status, EntryStatus::expired);
  EXPECT_EQ(count(), 0);
  EXPECT_FALSE(retrieve());
}

TEST_F(DbStorageTest, SameEntryIdInTwoQueuesDoesNotCollide) {
  store(entry("x", Value(1)), StoreConflict::fail, "one");
  store(entry("x", Value(2)), StoreConflict::fail, "two");
  EXPECT_EQ(retrieve("two")->payload, Value(2));
  EXPECT_EQ(retrieve("one")->payload, Value(1));
  EXPECT_EQ(leases().size(), 2u);
}

// ---- retrieve: order, due-ness, paging ---------------------------------------------------

TEST_F(DbStorageTest, DeliveryOrderIsPriorityThenAge) {
  const DateTime t0 = now();
  struct Shape {
    const char* id;
    std::int64_t priority;
    std::int64_t ageSeconds;  // created this long before t0
  };
  for (const Shape& s : {Shape{"low-old", 1, 30}, Shape{"high-new", 0, 1}, Shape{"high-old", 0, 20},
                         Shape{"urgent", -5, 0}}) {
    StoredEntry e = entry(s.id);
    e.priority = s.priority;
    e.createdAt = t0 - Duration::seconds(s.ageSeconds);
    store(e);
  }
  std::vector<std::string> order;
  while (auto e = retrieve()) {
    EXPECT_EQ(e->status, EntryStatus::processing);
    ASSERT_TRUE(e->lockId);
    order.push_back(e->id);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"urgent", "high-old", "high-new", "low-old"}));
}

TEST_F(DbStorageTest, LeaseTokenAndLeaseRow) {
  store(entry("e1"));
  auto e = retrieve();
  ASSERT_TRUE(e && e->lockId);
  const std::string prefix = std::string(kQ) + "_e1_" + std::to_string(now().millisecondsSinceEpoch()) + "_";
  ASSERT_EQ(e->lockId->rfind(prefix, 0), 0u) << *e->lockId;
  EXPECT_EQ(e->lockId->size(), prefix.size() + 36);
  auto rows = leases();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].lockId, *e->lockId);
  EXPECT_EQ(rows[0].acquiredAt, now());
  EXPECT_EQ(rows[0].expiresAt, now() + DbStorage::kLeaseLength);
  EXPECT_EQ(rows[0].lockKey(), entryKeyFor(kQ, "e1"));
  auto rec = requireRecord(kQ, "e1");
  EXPECT_EQ(rec.status, EntryStatus::processing);
  EXPECT_EQ(rec.queueStatusKey(), queueStatusKeyFor(kQ, EntryStatus::processing));
}

// Each case has a queue of its own holding one entry; the retrieve runs at T.
TEST_F(DbStorageTest, DueAndExpiryBoundariesAtExactlyNow) {
  const DateTime t0 = now();
  const Duration lead = Duration::seconds(10);
  const DateTime at = t0 + lead;
  const Duration us(1);
  enum Field { Scheduled, NextRetry, Expires };
  struct Case {
    const char* name;
    Field field;
    DateTime value;
    bool delivered;
    EntryStatus after;
  };
  const std::vector<Case> cases = {
      {"scheduled-now", Scheduled, at, true, EntryStatus::processing},
      {"scheduled-later", Scheduled, at + us, false, EntryStatus::pending},
      {"scheduled-earlier", Scheduled, at - us, true, EntryStatus::processing},
      {"retry-now", NextRetry, at, true, EntryStatus::processing},
      {"retry-later", NextRetry, at + us, false, EntryStatus::pending},
      {"expires-now", Expires, at, false, EntryStatus::expired},
      {"expires-earlier", Expires, at - us, false, EntryStatus::expired},
      {"expires-later", Expires, at + us, true, EntryStatus::processing},
  };
  for (const auto& c : cases) {
    StoredEntry e = entry(c.name);
    if (c.field == Scheduled) e.scheduledFor = c.value;
    if (c.field == NextRetry) e.nextRetryAt = c.value;
    if (c.field == Expires) e.expiresAt = c.value;
    store(e, StoreConflict::fail, c.name);
  }
  advance(lead);
  for (const auto& c : cases) {
    auto got = retrieve(c.name);
    EXPECT_EQ(got.has_value(), c.delivered) << c.name;
    auto rec = requireRecord(c.name, c.name);
    EXPECT_EQ(rec.status, c.after) << c.name;
    if (c.after == EntryStatus::expired) {
      EXPECT_EQ(rec.lastUpdatedAt, at) << c.name;
    }
    if (c.after == EntryStatus::pending) {
      EXPECT_EQ(rec.lastUpdatedAt, t0) << c.name;
    }
  }
}

TEST_F(DbStorageTest, WhenAWholePageIsLeasedElsewhereTheNextPageIsRead) {
  const DateTime t0 = now();
  for (int i = 0; i < 20; ++i) {
    StoredEntry e = entry("e" + std::to_string(i));
    e.createdAt = t0 + Duration::seconds(i);  // e0 first
    store(e);
  }
  // Another consumer holds the leases of the first 16 (still pending rows).
  for (int i = 0; i < 16; ++i) ASSERT_TRUE(run(storage_->lock().tryAcquire(kQ, "e" + std::to_string(i))));
  auto got = retrieve();
  ASSERT_TRUE(got);
  EXPECT_EQ(got->id, "e16");
}

TEST_F(DbStorageTest, TwoRetrievesInFlightHandOutDifferentEntries) {
  store(entry("a"));
  store(entry("b"));
  // Both start before either completes; the second waits for the first's
  // transaction and then sees its lease.
  auto first = storage_->retrieve(kQ);
  auto second = storage_->retrieve(kQ);
  auto third = storage_->retrieve(kQ);
  auto a = run(first);
  auto b = run(second);
  auto c = run(third);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->id, b->id);
  EXPECT_FALSE(c);
}

// Two threads, each with its own loop and its own connection to the same
// file, drain one queue at once; no entry is handed out twice.
TEST_F(DbStorageTest, TwoConnectionsNeverHandOutTheSameEntry) {
  constexpr int kEntries = 40;
  for (int i = 0; i < kEntries; ++i) store(entry("e" + std::to_string(i)));
  const std::string dir = dir_.path();
  std::barrier start(2);
  std::vector<std::string> taken[2];
  std::string failure[2];
  auto drain = [&](int which) {
    try {
      auto loop = EventLoop::createVirtual();
      auto db = db::Database::open({dir, kInstance, DbStorage::requiredSchemas()});
      DbStorage storage(db);
      loop->runUntilComplete(storage.count(kQ));  // schema ready before the race
      start.arrive_and_wait();
      while (auto e = loop->runUntilComplete(storage.retrieve(kQ))) taken[which].push_back(e->id);
      db->close();
    } catch (const std::exception& e) {
      failure[which] = errorText(e);
    }
  };
  std::thread one(drain, 0);
  std::thread two(drain, 1);
  one.join();
  two.join();
  EXPECT_EQ(failure[0], "");
  EXPECT_EQ(failure[1], "");
  std::multiset<std::string> all(taken[0].begin(), taken[0].end());
  all.insert(taken[1].begin(), taken[1].end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kEntries));
  EXPECT_EQ(std::set<std::string>(all.begin(), all.end()).size(), all.size()) << "an entry was handed out twice";
  EXPECT_EQ(leases().size(), static_cast<std::size_t>(kEntries));
}

// ---- leases running out -------------------------------------------------------------------

TEST_F(DbStorageTest, AnOutcomeAfterTheLeaseRanOutChangesNothing) {
  StoredEntry e = entry("e1");
  e.nextRetryAt = now();  // due now; the reclaim clears it
  store(e);
  auto first = retrieve();
  ASSERT_TRUE(first);
  advance(DbStorage::kLeaseLength + Duration::seconds(1));
  update("e1", EntryStatus::completed, first->lockId, StatusDetails{"late", std::nullopt, 9});
  auto rec = requireRecord(kQ, "e1");
  EXPECT_EQ(rec.status, EntryStatus::processing);
  EXPECT_EQ(rec.attempts, 0);
  EXPECT_FALSE(rec.errorMessage);

  auto again = retrieve();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->id, "e1");
  EXPECT_EQ(again->attempts, 1);
  EXPECT_FALSE(again->nextRetryAt);
  EXPECT_NE(again->lockId, first->lockId);
  // The first consumer's token no longer counts; the new one does.
  update("e1", EntryStatus::completed, first->lockId);
  EXPECT_EQ(requireRecord(kQ, "e1").status, EntryStatus::processing);
  update("e1", EntryStatus::completed, again->lockId);
  EXPECT_EQ(requireRecord(kQ, "e1").status, EntryStatus::completed);
  EXPECT_TRUE(leases().empty());
}

// A lease holds until its end instant. At exactly the end it holds no more:
// a late outcome is skipped and the retrieve reclaims the entry, but the
// ended lease row is cleared only once time has moved past its end, so the
// entry is handed out again a moment later.
TEST_F(DbStorageTest, ALeaseEndsAtExactlyItsEndInstant) {
  store(entry("before"), StoreConflict::fail, "lease-before");
  auto early = retrieve("lease-before");
  ASSERT_TRUE(early);
  advance(DbStorage::kLeaseLength - Duration(1));
  EXPECT_TRUE(run(storage_->lock().isHeldBy("lease-before", "before", *early->lockId)));
  EXPECT_FALSE(retrieve("lease-before")) << "still leased";
  EXPECT_EQ(requireRecord("lease-before", "before").attempts, 0);
  update("before", EntryStatus::completed, early->lockId, {}, "lease-before");
  EXPECT_EQ(requireRecord("lease-before", "before").status, EntryStatus::completed);

  store(entry("at"), StoreConflict::fail, "lease-at");
  auto got = retrieve("lease-at");
  ASSERT_TRUE(got);
  advance(DbStorage::kLeaseLength);
  EXPECT_FALSE(run(storage_->lock().isHeldBy("lease-at", "at", *got->lockId)));
  update("at", EntryStatus::completed, got->lockId, {}, "lease-at");
  EXPECT_EQ(requireRecord("lease-at", "at").status, EntryStatus::processing) << "late outcome skipped";
  EXPECT_FALSE(retrieve("lease-at"));
  auto rec = requireRecord("lease-at", "at");
  EXPECT_EQ(rec.status, EntryStatus::pending);
  EXPECT_EQ(rec.attempts, 1);
  EXPECT_EQ(rec.lastUpdatedAt, now());
  advance(Duration(1));
  auto again = retrieve("lease-at");
  ASSERT_TRUE(again);
  EXPECT_EQ(again->attempts, 1);
  EXPECT_NE(again->lockId, got->lockId);
  EXPECT_TRUE(run(storage_->lock().isHeldBy("lease-at", "at", *again->lockId)));
}

TEST_F(DbStorageTest, ALostLeaseOnTheLastAllowedDeliveryDeadLetters) {
  StoredEntry e = entry("e1");
  e.attempts = 4;
  e.errorMessage = "earlier failure";
  store(e);
  ASSERT_TRUE(retrieve());
  advance(DbStorage::kLeaseLength);
  EXPECT_FALSE(retrieve());
  auto rec = requireRecord(kQ, "e1");
  EXPECT_EQ(rec.status, EntryStatus::deadLetter);
  EXPECT_EQ(rec.attempts, 5);
  EXPECT_EQ(rec.errorMessage, "Lease expired without acknowledgement after 5 deliveries");
  EXPECT_EQ(rec.lastUpdatedAt, now());
  EXPECT_EQ(rec.queueStatusKey(), queueStatusKeyFor(kQ, EntryStatus::deadLetter));
}

TEST_F(DbStorageTest, ReclaimLeavesEntriesWithALiveLeaseAlone) {
  store(entry("held"));
  store(entry("lost"));
  auto held = retrieve();
  ASSERT_TRUE(held);
  advance(Duration::seconds(200));
  auto lost = retrieve();
  ASSERT_TRUE(lost);
  EXPECT_EQ(held->id, "held");
  advance(Duration::seconds(150));  // held's lease is over, lost's is not
  auto next = retrieve();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->id, "held");
  EXPECT_EQ(next->attempts, 1);
  EXPECT_EQ(requireRecord(kQ, "lost").attempts, 0);
  EXPECT_EQ(requireRecord(kQ, "lost").status, EntryStatus::processing);
}

// ---- updateEntryStatus ------------------------------------------------------------------

TEST_F(DbStorageTest, StatusUpdatesKeepOrClearTheOptionalFields) {
  const DateTime t0 = now();
  StoredEntry e = entry("e1");
  store(e);
  update("e1", EntryStatus::pending, std::nullopt, StatusDetails{"first", t0 + Duration::seconds(30), 1});
  auto rec = requireRecord(kQ, "e1");
  EXPECT_EQ(rec.nextRetryAt, t0 + Duration::seconds(30));
  EXPECT_EQ(rec.errorMessage, "first");
  EXPECT_EQ(rec.attempts, 1);

  advance(Duration::seconds(1));
  update("e1", EntryStatus::completed, std::nullopt);
  rec = requireRecord(kQ, "e1");
  EXPECT_EQ(rec.status, EntryStatus::completed);
  EXPECT_EQ(rec.nextRetryAt, t0 + Duration::seconds(30));  // kept
  EXPECT_EQ(rec.errorMessage, "first");                    // kept
  EXPECT_EQ(rec.attempts, 1);                              // kept
  EXPECT_EQ(rec.lastUpdatedAt, now());

  update("e1", EntryStatus::pending, std::nullopt);
  rec = requireRecord(kQ, "e1");
  EXPECT_FALSE(rec.nextRetryAt);  // pending without a retry time clears it
  EXPECT_EQ(rec.errorMessage, "first");
}

TEST_F(DbStorageTest, StatusUpdateOfAnUnknownEntry) {
  store(entry("e1"));
  try {
    update("nope", EntryStatus::completed, std::nullopt);
    FAIL() << "no error";
  } catch (const EntryNotFoundException& e) {
    EXPECT_EQ(e.toString(),
              "EntryNotFoundException: Queue \"q\" holds no entry with id \"nope\". It may have been removed by a "
              "retention pass, or the id may be wrong.");
  }
  // The same id in another queue is another entry.
  EXPECT_THROW(update("e1", EntryStatus::completed, std::nullopt, {}, "other"), EntryNotFoundException);
}

TEST_F(DbStorageTest, AProcessingUpdateKeepsTheLeaseAndOthersReleaseIt) {
  store(entry("e1"));
  auto got = retrieve();
  update("e1", EntryStatus::processing, got->lockId);
  EXPECT_EQ(leases().size(), 1u);
  update("e1", EntryStatus::deadLetter, got->lockId, StatusDetails{"gave up", std::nullopt, 10});
  EXPECT_TRUE(leases().empty());
  EXPECT_EQ(requireRecord(kQ, "e1").status, EntryStatus::deadLetter);
}

TEST_F(DbStorageTest, ReleaseAndIsHeldBy) {
  const DbQueueLock& lock = storage_->lock();
  auto token = run(lock.tryAcquire(kQ, "e1"));
  ASSERT_TRUE(token);
  EXPECT_FALSE(run(lock.tryAcquire(kQ, "e1")));  // already leased
  EXPECT_TRUE(run(lock.isHeldBy(kQ, "e1", *token)));
  EXPECT_FALSE(run(lock.isHeldBy(kQ, "e1", "someone else")));
  EXPECT_FALSE(run(lock.release(kQ, "e1", std::string("someone else"))));
  EXPECT_EQ(leases().size(), 1u);
  // Without a token the lease goes, whoever holds it.
  EXPECT_TRUE(run(lock.release(kQ, "e1", std::nullopt)));
  EXPECT_FALSE(run(lock.release(kQ, "e1", std::nullopt)));
  EXPECT_FALSE(run(lock.isHeldBy(kQ, "e1", *token)));
  EXPECT_TRUE(run(lock.tryAcquire(kQ, "e1")));
}

TEST_F(DbStorageTest, TryAcquireClearsEndedLeasesOfEveryQueue) {
  const DbQueueLock& lock = storage_->lock();
  ASSERT_TRUE(run(lock.tryAcquire("other", "x")));
  advance(DbStorage::kLeaseLength);
  // Ending exactly now: no longer held, but not yet cleared.
  EXPECT_FALSE(run(lock.tryAcquire("other", "x")));
  ASSERT_TRUE(run(lock.tryAcquire(kQ, "y")));
  EXPECT_EQ(leases().size(), 2u);
  advance(Duration(1));
  ASSERT_TRUE(run(lock.tryAcquire(kQ, "z")));
  auto rows = leases();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].queueName, kQ);
  EXPECT_EQ(rows[1].queueName, kQ);
}

// ---- count ----------------------------------------------------------------------------------

TEST_F(DbStorageTest, CountTakesPendingUnexpiredEntriesOnly) {
  const DateTime t0 = now();
  StoredEntry waiting = entry("retry-later");
  waiting.nextRetryAt = t0 + Duration::hours(1);
  StoredEntry scheduled = entry("scheduled-later");
  scheduled.scheduledFor = t0 + Duration::hours(1);
  StoredEntry expiring = entry("expires-soon");
  expiring.expiresAt = t0 + Duration::seconds(5);
  StoredEntry done = entry("done");
  done.status = EntryStatus::completed;
  StoredEntry dead = entry("dead");
  dead.status = EntryStatus::deadLetter;
  for (const auto& e : {entry("plain"), waiting, scheduled, expiring, done, dead}) store(e);
  store(entry("elsewhere"), StoreConflict::fail, "other");
  EXPECT_EQ(count(), 4);
  advance(Duration::seconds(5) - Duration(1));
  EXPECT_EQ(count(), 4);
  advance(Duration(1));  // expiresAt == now: no longer counted
  EXPECT_EQ(count(), 3);
  ASSERT_TRUE(retrieve());  // "plain" goes to processing
  EXPECT_EQ(count(), 2);
}

// ---- schema versions ------------------------------------------------------------------------

class SchemaTest : public QueueDbTest {
 protected:
  // A chain whose steps count their runs.
  DbStorage::Migrations countingChain() {
    auto runs = runs_;
    return {{2, [runs](std::shared_ptr<db::Database>) {
               ++*runs;
               return makeReadyFuture();
             }}};
  }
  void putOldRow() {
    QueueEntryRecord rec;
    rec.entryId = "from-v1";
    rec.queueName = kQ;
    rec.data = R"({"txid":"old"})";
    rec.createdAt = now();
    rec.lastUpdatedAt = now();
    putRecord(rec);
  }
  std::shared_ptr<int> runs_ = std::make_shared<int>(0);
};

TEST_F(SchemaTest, AFreshDatabaseRecordsTheCurrentVersionWithoutMigrating) {
  DbStorage storage(db_, countingChain());
  EXPECT_EQ(run(storage.storedSchemaVersion()), 0);
  EXPECT_EQ(run(storage.count(kQ)), 0);
  EXPECT_EQ(run(storage.storedSchemaVersion()), 2);
  EXPECT_EQ(*runs_, 0);
  auto meta = db_->collection(kQueueMetaRecordType).get(1);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->updatedAt, now());
}

TEST_F(SchemaTest, AnOldDatabaseMigratesThroughOneToTwoKeepingItsRows) {
  putOldRow();
  DbStorage storage(db_, countingChain());
  auto got = run(storage.retrieve(kQ));
  ASSERT_TRUE(got);
  EXPECT_EQ(got->id, "from-v1");
  EXPECT_EQ(got->payload, Value::map({{"txid", "old"}}));
  EXPECT_EQ(*runs_, 1);
  EXPECT_EQ(metaVersion(), 2);
  // Prepared once per storage: later operations run no step.
  run(storage.count(kQ));
  EXPECT_EQ(*runs_, 1);
}

TEST_F(SchemaTest, TheShippedChainTakesVersionOneToTwo) {
  putMetaVersion(1);
  putOldRow();
  DbStorage storage(db_);
  EXPECT_EQ(run(storage.count(kQ)), 1);
  EXPECT_EQ(metaVersion(), 2);
}

TEST_F(SchemaTest, ANewerVersionIsRefusedByEveryOperation) {
  putMetaVersion(3);
  putOldRow();
  DbStorage storage(db_);
  const std::string expected =
      "SchemaVersionException: This storage is at schema version 3 and this version of Pellaq understands up to 2. "
      "It was written by a newer Pellaq; upgrade the package to open it. Database instance: \"wallet\".";
  std::vector<std::pair<std::string, std::function<Future<void>()>>> ops = {
      {"store", [&] { return storage.store(kQ, entry("new"), StoreConflict::fail); }},
      {"retrieve", [&]() -> Future<void> { co_await storage.retrieve(kQ); }},
      {"update", [&] { return storage.updateEntryStatus(kQ, "from-v1", EntryStatus::completed, std::nullopt, {}); }},
      {"count", [&]() -> Future<void> { co_await storage.count(kQ); }},
  };
  for (auto& [name, op] : ops) {
    try {
      run(op());
      ADD_FAILURE() << name << " was not refused";
    } catch (const SchemaVersionException& e) {
      EXPECT_EQ(e.toString(), expected) << name;
      EXPECT_EQ(e.foundVersion(), 3);
    }
  }
  EXPECT_EQ(metaVersion(), 3);
  EXPECT_EQ(records().size(), 1u);
  EXPECT_EQ(requireRecord(kQ, "from-v1").status, EntryStatus::pending);
  // The refusal stays with this storage even if the version changes under it.
  putMetaVersion(2);
  EXPECT_THROW(run(storage.count(kQ)), SchemaVersionException);
  EXPECT_EQ(run(DbStorage(db_).count(kQ)), 1);
}

TEST_F(SchemaTest, AMissingMigrationStepIsReportedAndEarlierVersionsStay) {
  putOldRow();
  DbStorage storage(db_, DbStorage::Migrations{});
  try {
    run(storage.count(kQ));
    FAIL() << "no error";
  } catch (const PellaqException& e) {
    EXPECT_EQ(e.toString(),
              "PellaqException: No migration from schema version 1 to 2. This is a bug in Pellaq: schemaVersion was "
              "raised without a step to match.");
  }
  EXPECT_EQ(metaVersion(), 1);
}

TEST_F(SchemaTest, AFailingStepRecordsNothingForItsVersion) {
  putOldRow();
  DbStorage::Migrations chain{{2, [](std::shared_ptr<db::Database> db) -> Future<void> {
                                 QueueMetaRecord meta;  // a write the rollback must undo
                                 meta.schemaVersion = 99;
                                 db->collection(kQueueMetaRecordType).put(meta);
                                 throw StateError("step failed");
                                 co_return;
                               }}};
  DbStorage storage(db_, chain);
  EXPECT_THROW(run(storage.count(kQ)), StateError);
  EXPECT_EQ(metaVersion(), 1);
}

TEST_F(SchemaTest, AnInstanceWithoutTheVersionCollectionIsExplained) {
  db_->close();
  auto schemas = DbStorage::requiredSchemas();
  schemas.pop_back();
  db_ = openDb(schemas);
  DbStorage storage(db_);
  try {
    run(storage.store(kQ, entry("a"), StoreConflict::fail));
    FAIL() << "no error";
  } catch (const PellaqException& e) {
    EXPECT_NE(e.message().find("QueueMetaCollection"), std::string::npos) << e.toString();
    EXPECT_NE(e.message().find("requiredSchemas"), std::string::npos) << e.toString();
  }
  EXPECT_THROW(run(storage.storedSchemaVersion()), PellaqException);
}

// ---- the instance's life ---------------------------------------------------------------------

TEST_F(DbStorageTest, AClosedInstanceFailsEveryOperation) {
  store(entry("e1"));
  db_->close();
  try {
    retrieve();
    FAIL() << "no error";
  } catch (const StateError& e) {
    EXPECT_EQ(e.toString(), "Bad state: The database instance wallet has been closed");
  }
  EXPECT_THROW(store(entry("e2")), StateError);
  EXPECT_THROW(update("e1", EntryStatus::completed, std::nullopt), StateError);
  EXPECT_THROW(count(), StateError);
  EXPECT_THROW(DbStorage{db_}, ArgumentError);
  EXPECT_THROW(DbStorage{nullptr}, ArgumentError);
}

TEST_F(DbStorageTest, OperationsJoinTheCallersWriteScope) {
  auto storage = storage_;
  auto db = db_;
  auto scope = DbWriteScope::run(db_, [storage, db]() -> Future<std::string> {
    StoredEntry e;
    e.id = "in-scope";
    e.payload = Value(1);
    e.createdAt = queueNow();
    e.lastUpdatedAt = e.createdAt;
    auto stored = storage->store(kQ, e, StoreConflict::fail);
    co_await stored;
    auto got = storage->retrieve(kQ);  // sees the uncommitted store
    auto entry = co_await got;
    EXPECT_TRUE(DbWriteScope::isActive(db));
    co_return entry ? entry->id : "";
  });
  EXPECT_EQ(run(scope), "in-scope");
  EXPECT_EQ(requireRecord(kQ, "in-scope").status, EntryStatus::processing);
  EXPECT_EQ(leases().size(), 1u);
}

}  // namespace
}  // namespace qm::runtime
