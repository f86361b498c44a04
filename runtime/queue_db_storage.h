#pragma once

// The durable queue's storage on the object database.
//
// `DbStorage` decides which entry is due, hands entries out under leases
// kept in their own collection (`DbQueueLock`), takes back entries whose
// consumer vanished (stale-lease reclaim), marks overdue entries expired,
// and keeps a schema version for its stored data with a chain of
// migrations. Every operation that writes is one write transaction
// (DbWriteScope), so a failure leaves the rows as they were, and nested
// steps (the lease taken inside a retrieve, the lease released inside a
// status update) share the outer transaction.
//
// Exclusive delivery: a retrieve reclaims, expires, selects, takes the lease
// and changes the status in one transaction, and the lease's key is unique,
// so two retrieves (on one connection or on two) never hand out the same
// entry.
//
// The storage borrows the database instance: it never opens or closes it.
// Once its owner closes the instance every operation fails with StateError.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/db/database.h"
#include "platform/log/duration.h"
#include "runtime/queue.h"

namespace qm::runtime {

// Leases: one QueueLockCollection row per leased entry, unique by its key.
class DbQueueLock {
 public:
  explicit DbQueueLock(std::shared_ptr<db::Database> instance, Duration leaseLength = Duration::seconds(300));

  Duration leaseLength() const { return leaseLength_; }

  // Takes the entry's lease for leaseLength and answers its token, or none
  // when the entry is already leased (also when a racing writer's lease
  // reached the database first). Leases of any queue whose end has come are
  // cleared on the way.
  Future<std::optional<std::string>> tryAcquire(std::string queueName, std::string entryId) const;
  // Removes the entry's lease; true when a lease row was removed. With a
  // lockId, only a lease carrying that token. Any error answers false.
  Future<bool> release(std::string queueName, std::string entryId, std::optional<std::string> lockId) const;
  // Whether the entry's lease is still running and carries this token.
  Future<bool> isHeldBy(std::string queueName, std::string entryId, std::string lockId) const;

 private:
  std::shared_ptr<db::Database> db_;
  Duration leaseLength_;
};

class DbStorage : public QueueStorage {
 public:
  // The schema version this storage writes and understands.
  static constexpr std::int64_t kSchemaVersion = 2;
  // A lease that runs out when an entry's attempts reach this many
  // dead-letters it.
  static constexpr std::int64_t kDeliveryLimit = 5;
  static constexpr Duration kLeaseLength = Duration::seconds(300);
  // Candidates are read this many at a time, in delivery order.
  static constexpr std::int64_t kPageSize = 16;

  // A step that brings the stored data to the version it is keyed by; it
  // runs inside the write transaction that then records that version.
  using Migration = std::function<Future<void>(std::shared_ptr<db::Database>)>;
  using Migrations = std::map<std::int64_t, Migration>;
  // The chain this storage ships with: to 2, entry ids become per queue
  // (entryKey), which changes no stored rows.
  static const Migrations& defaultMigrations();

  // The collection schemas the database must be opened with:
  // QueueCollection, QueueEntryCollection, QueueLockCollection,
  // QueueMetaCollection.
  static std::vector<db::CollectionSchema> requiredSchemas();

  // ArgumentError when the instance is missing or not open.
  explicit DbStorage(std::shared_ptr<db::Database> instance);
  // With another migration chain (tests of the migration machinery).
  DbStorage(std::shared_ptr<db::Database> instance, Migrations migrations);

  // Each operation first checks that the instance is open (StateError) and
  // awaits the schema preparation, which the first operation starts and
  // every later one shares, its failure included: a storage that met a
  // newer schema version refuses every operation.
  Future<void> store(std::string queueName, StoredEntry entry, StoreConflict conflict) override;
  Future<std::optional<StoredEntry>> retrieve(std::string queueName) override;
  Future<void> updateEntryStatus(std::string queueName, std::string entryId, EntryStatus status,
                                 std::optional<std::string> lockId, StatusDetails details) override;
  Future<std::int64_t> count(std::string queueName) override;

  // The recorded schema version, 0 when none. PellaqException when the
  // instance was opened without QueueMetaCollection.
  Future<std::int64_t> storedSchemaVersion();

  const DbQueueLock& lock() const;
  const std::shared_ptr<db::Database>& database() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qm::runtime
