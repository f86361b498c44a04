/*
 * Gives each test a database in its own temporary folder, opened in SetUp before the test body
 * runs, and a loop that the test drives itself through run and advance. Rows are read and written
 * straight through the collections, past the queue's own code, so a test can plant a state or
 * check what was really stored.
 */
#pragma once

// A wallet database with the queue's collections on a virtual-clock loop,
// and direct access to the stored rows, for the queue's tests.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/db/database.h"
#include "platform/db/temp_dir_for_test.h"
#include "runtime/queue.h"
#include "runtime/queue_collections.h"
#include "runtime/queue_db_storage.h"

namespace qm::runtime::testing {

class QueueDbTest : public ::testing::Test {
 protected:
  static constexpr const char* kInstance = "wallet";

  void SetUp() override { db_ = openDb(); }

  // Only returns the database; the caller assigns it to db_. Passing other schemas opens the same
  // folder and instance name with a different set of collections.
  std::shared_ptr<db::Database> openDb(std::vector<db::CollectionSchema> schemas = DbStorage::requiredSchemas()) {
    return db::Database::open({dir_.path(), kInstance, std::move(schemas)});
  }
  // Closes the instance and opens it again, as a restart does.
  void reopen() {
    // Pointers a test copied from db_ earlier still refer to the closed instance, so whatever was
    // built on them must be rebuilt after this.
    db_->close();
    db_ = openDb();
  }

  template <class T>
  T run(const Future<T>& f) {
    return loop_->runUntilComplete(f);
  }
  DateTime now() const { return queueNow(); }
  void advance(Duration d) { loop_->advance(d); }

  // A pending entry created now.
  StoredEntry entry(std::string id, Value payload = Value::map({{"n", 1}})) const {
    StoredEntry e;
    e.id = std::move(id);
    e.payload = std::move(payload);
    e.createdAt = now();
    // Copied, not read from the clock again, so both stamps are equal.
    e.lastUpdatedAt = e.createdAt;
    return e;
  }

  std::optional<QueueEntryRecord> record(const std::string& queue, const std::string& entryId) const {
    auto entries = db_->collection(kQueueEntryRecordType);
    return entries.getByIndex(std::string(kIndexEntryKey), {entryKeyFor(queue, entryId)});
  }
  QueueEntryRecord requireRecord(const std::string& queue, const std::string& entryId) const {
    auto r = record(queue, entryId);
    // Throws with the entry id, so a missing row is reported by name and the empty optional is
    // never dereferenced.
    if (!r) throw std::runtime_error("no row for " + entryId);
    return *r;
  }
  std::vector<QueueEntryRecord> records() const {
    auto entries = db_->collection(kQueueEntryRecordType);
    return entries.findAll(entries.query());
  }
  std::vector<QueueLockRecord> leases() const {
    auto locks = db_->collection(kQueueLockRecordType);
    return locks.findAll(locks.query());
  }
  void putRecord(QueueEntryRecord rec) const { db_->collection(kQueueEntryRecordType).put(rec); }
  void putMetaVersion(std::int64_t version) const {
    QueueMetaRecord meta;
    meta.schemaVersion = version;
    meta.updatedAt = now();
    db_->collection(kQueueMetaRecordType).put(meta);
  }
  std::optional<std::int64_t> metaVersion() const {
    // Looks only at key 1. An empty result means no such row, which differs from a stored version
    // of 0.
    auto meta = db_->collection(kQueueMetaRecordType).get(1);
    if (!meta) return std::nullopt;
    return meta->schemaVersion;
  }

  // Members are destroyed in reverse order: the fixture drops its hold on db_ first, then dir_,
  // and the loop last.
  std::unique_ptr<EventLoop> loop_ = EventLoop::createVirtual();
  db::testing::TempDir dir_;
  std::shared_ptr<db::Database> db_;
};

}  // namespace qm::runtime::testing
