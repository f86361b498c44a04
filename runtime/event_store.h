#pragma once

// The event journal: an append-only store of every event-sourced stream, kept
// in the object database's journal collections.
//
// `EventStore` serves persistent actors: append a batch to a stream under
// optimistic concurrency (the caller names the version it saw), read a
// stream back, give a stream's highest sequence number, load its snapshot.
// `EventStream` serves projections: one stream of every journaled event in
// journal order that replays what is stored after a position and then goes
// on live with what is appended.
//
// `DbEventStore` implements both on one database instance, either its own
// ("ledgewain" in "./data", from `create`) or the host's wallet database.
// It lives on one event loop and takes no locks of its own: an append's
// version check, insert and head check run in one write transaction, and
// write transactions run one at a time, so of two appends with the same
// expected version the second fails. Appended events are published live only
// after their transaction committed, in commit order.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/future.h"
#include "platform/async/stream.h"
#include "platform/db/database.h"
#include "platform/log/errors.h"
#include "platform/value/value.h"
#include "runtime/event.h"
#include "runtime/event_registry.h"
#include "runtime/journal_records.h"

namespace qm::runtime {

// "EventStoreException: message", with " (caused by: cause)" when there is
// a cause.
class EventStoreException : public NamedError {
 public:
  explicit EventStoreException(std::string message, std::optional<std::string> cause = std::nullopt)
      : NamedError("EventStoreException", std::move(message), std::move(cause)) {}
};

// An event whose encoded payload and metadata exceed the journal's limit.
class EventTooLargeException : public EventStoreException {
 public:
  explicit EventTooLargeException(std::string message) : EventStoreException(std::move(message)) {}
};

// "ConcurrencyException: message": the stream moved on since the caller read
// it.
class ConcurrencyException : public NamedError {
 public:
  explicit ConcurrencyException(std::string message) : NamedError("ConcurrencyException", std::move(message)) {}
};

// A stream's stored snapshot.
struct SnapshotData {
  Value state;                     // as CborSerializer::deserializeState gives it
  std::int64_t sequenceNumber = 0;  // the last event the state contains
};

// An event and its journal position (the id of its row).
using SequencedEvent = std::pair<EventPtr, std::int64_t>;

// One page of a stream's events (EventStore::getEventPage).
struct EventPage {
  std::vector<EventPtr> events;
  // The sequence number of the page's last event; the one asked after when
  // the page is empty.
  std::int64_t lastSequenceNumber = 0;
};

class EventStore {
 public:
  virtual ~EventStore() = default;

  // Appends `events`, in order, to the stream, provided its highest stored
  // sequence number equals `expectedVersion` (0 for a new stream); they get
  // the following sequence numbers. All or nothing. An empty list does
  // nothing, whatever the version.
  virtual Future<void> persistEvents(std::string persistenceId, std::vector<EventPtr> events,
                                     std::int64_t expectedVersion) = 0;
  // Appends as persistEvents does (the same version check, the same
  // sequence numbers, all or nothing), for a step of a flow that nobody
  // outside the process is told of and whose next step appends to the same
  // stream: the events wait in memory and are written in the transaction of
  // the stream's next append, one commit and one sync for both, or alone a
  // moment later when no append comes. Until then the stream's reads include
  // them (its next writer sees what its last one wrote) and live streams do
  // not: they carry committed events only. A power cut can lose them, but
  // never a later event of their stream without them. The default writes
  // them at once.
  virtual Future<void> persistEventsWithNextAppend(std::string persistenceId, std::vector<EventPtr> events,
                                                   std::int64_t expectedVersion);
  // Writes the events held for the stream's next append now, in a
  // transaction of their own; nothing when none are held. The default has
  // nothing held.
  virtual Future<void> writeHeldEvents(std::string persistenceId);
  // The stream's events after `afterSequenceNumber`, ascending.
  virtual Future<std::vector<EventPtr>> getEvents(std::string persistenceId, std::int64_t afterSequenceNumber) = 0;
  // The first of them, at most `limit` (at least 1): a reader that walks a
  // long stream page by page never holds it whole. The default reads
  // getEvents and answers them all as one page.
  virtual Future<EventPage> getEventPage(std::string persistenceId, std::int64_t afterSequenceNumber,
                                         std::int64_t limit);
  // The stream's highest sequence number, 0 when it has none.
  virtual Future<std::int64_t> getHighestSequenceNumber(std::string persistenceId) = 0;
  // The stream's snapshot, or none.
  virtual Future<std::optional<SnapshotData>> loadSnapshot(std::string persistenceId) = 0;
};

class EventStream {
 public:
  virtual ~EventStream() = default;

  // Every journaled event whose position is above `afterPosition`: first the
  // stored ones, then live ones as they are committed, in strictly
  // increasing position order, each once. Nothing runs until the stream is
  // first read. The stream ends when the store is closed; destroying it
  // stops it.
  virtual Stream<SequencedEvent> allEventsWithSequence(std::int64_t afterPosition) = 0;
};

class DbEventStore : public EventStore, public EventStream {
 public:
  // The largest payload plus metadata payload of one event, in bytes.
  static constexpr std::int64_t kMaxEventBytes = 15 * 1024 * 1024;
  // Journal rows read per page during a replay.
  static constexpr std::int64_t kReplayPageSize = 500;
  static constexpr std::int64_t kEnvelopeSchemaVersion = 1;
  static constexpr const char* kDefaultDirectory = "./data";
  static constexpr const char* kInstanceName = "ledgewain";
  // How long events held for a stream's next append wait for it before
  // they are written alone.
  static constexpr Duration kHeldEventsWait = Duration::seconds(1);

  // Opens a store over an instance of its own, "ledgewain" in `directory`
  // (created with its parents when missing), with exactly the journal
  // collections. Failures reach the caller unchanged.
  static Future<std::shared_ptr<DbEventStore>> create(std::shared_ptr<const EventRegistry> registry,
                                                      std::string directory = kDefaultDirectory);

  // A store over an open instance that holds the journal collections (the
  // host's wallet database). The store closes it in close().
  DbEventStore(std::shared_ptr<db::Database> database, std::shared_ptr<const EventRegistry> registry);
  ~DbEventStore() override;
  DbEventStore(const DbEventStore&) = delete;
  DbEventStore& operator=(const DbEventStore&) = delete;

  const std::shared_ptr<db::Database>& database() const;
  const EventRegistry& registry() const;

  Future<void> persistEvents(std::string persistenceId, std::vector<EventPtr> events,
                             std::int64_t expectedVersion) override;
  Future<void> persistEventsWithNextAppend(std::string persistenceId, std::vector<EventPtr> events,
                                           std::int64_t expectedVersion) override;
  Future<void> writeHeldEvents(std::string persistenceId) override;
  Future<std::vector<EventPtr>> getEvents(std::string persistenceId, std::int64_t afterSequenceNumber) override;
  Future<EventPage> getEventPage(std::string persistenceId, std::int64_t afterSequenceNumber,
                                 std::int64_t limit) override;
  Future<std::int64_t> getHighestSequenceNumber(std::string persistenceId) override;
  Future<std::optional<SnapshotData>> loadSnapshot(std::string persistenceId) override;
  Stream<SequencedEvent> allEventsWithSequence(std::int64_t afterPosition) override;

  // The number of events held for the stream's next append.
  std::size_t heldEventCount(const std::string& persistenceId) const;

  // Writes the events still held for a next append (a failure is logged:
  // they are then lost as a power cut would lose them), ends every live
  // stream, then closes the database instance if it is open. The store's
  // last operation.
  Future<void> close();
  bool isClosed() const;

  struct Impl;

  // One page of the journal as a replay reads it: the columns of its rows
  // copied into one buffer that the replay keeps from page to page. Each
  // row's event is rebuilt only when the replay comes to it, so an event is
  // built, handed over and usually let go before the next one is built.
  struct JournalPage {
    struct Row {
      std::int64_t id = 0;
      std::size_t payload = 0;  // offsets and sizes in `buffer`
      std::size_t payloadSize = 0;
      std::size_t type = 0;
      std::size_t typeSize = 0;
      std::size_t eventId = 0;
      std::size_t eventIdSize = 0;
    };
    std::vector<Row> stored;  // the rows read, ascending
    Bytes buffer;
    std::int64_t rows = 0;    // rows read, those that could not be read included
    std::int64_t lastId = 0;  // the position of the last row read
  };

 protected:
  // Reads one page of the journal into `page`: at most `limit` rows with an
  // id above `afterId`, ascending. `page` is emptied first; a replay hands
  // the same one to every call, so its storage is allocated once. Each
  // replay page is one call.
  virtual void readJournalPage(std::int64_t afterId, std::int64_t limit, JournalPage& page);

 private:
  std::shared_ptr<Impl> impl_;
};

}  // namespace qm::runtime
