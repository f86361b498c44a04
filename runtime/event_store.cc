#include "runtime/event_store.h"

#include <algorithm>
#include <filesystem>
#include <iterator>
#include <map>

#include "platform/async/broadcast.h"
#include "platform/async/timer.h"
#include "platform/log/logger.h"
#include "runtime/actor_message.h"
#include "runtime/cbor_serializer.h"

namespace qm::runtime {

namespace detail {

// An event appended through this store, with its journal position.
struct PersistedEvent {
  EventPtr event;
  std::int64_t sequence = 0;
};

}  // namespace detail

namespace {

Logger& storeLog() { return Logger::get("ledgewain.EventStore"); }

}  // namespace

using detail::PersistedEvent;

struct DbEventStore::Impl {
  std::shared_ptr<db::Database> database;
  std::shared_ptr<const EventRegistry> registry;
  StreamController<PersistedEvent> live;
  DbEventStore* owner = nullptr;  // null once the store object is gone

  // Events of one stream held for its next append, encoded when they were
  // handed over (so that a size error reaches the step that made them).
  struct Held {
    std::int64_t expectedVersion = 0;  // the stored head they follow
    DateTime since;                    // when the first of them was handed over
    std::vector<EventPtr> events;
    std::vector<EventEnvelope> envelopes;
  };
  std::map<std::string, Held> held;
  // The wait for held events whose next append does not come. A timer the
  // store cancels, not a pending delay: a loop that ends once its work is
  // done (a worker at shutdown, on a clock that may never move) must not be
  // kept alive by a wait for nothing.
  Timer heldFlush;

  std::int64_t heldCount(const std::string& persistenceId) const {
    auto found = held.find(persistenceId);
    return found == held.end() ? 0 : static_cast<std::int64_t>(found->second.events.size());
  }
  // The stream's head as its writer sees it: stored, then held.
  std::int64_t headWithHeld(const std::string& persistenceId) const {
    auto found = held.find(persistenceId);
    if (found == held.end()) return highestSequenceNumber(persistenceId);
    return found->second.expectedVersion + static_cast<std::int64_t>(found->second.events.size());
  }
  Held takeHeld(const std::string& persistenceId) {
    auto found = held.find(persistenceId);
    if (found == held.end()) return {};
    Held taken = std::move(found->second);
    held.erase(found);
    if (held.empty()) heldFlush.cancel();
    return taken;
  }

  db::Collection<EventEnvelope> envelopes() const { return eventEnvelopes(*database); }

  std::int64_t highestSequenceNumber(const std::string& persistenceId) const {
    try {
      // Only the sequence number, which the stream's index holds: the lookup
      // never reads a row of the table.
      auto q = EventEnvelope::persistenceIdEqualToAnySequenceNumber(envelopes(), persistenceId);
      q.descending().limit(1);
      const std::vector<db::DbValue> head = q.findProperty("sequenceNumber");
      return head.empty() ? 0 : head.front().asInt();
    } catch (const std::exception& e) {
      throw EventStoreException("Failed to get highest sequence number for " + persistenceId, errorText(e));
    }
  }

  EventEnvelope envelopeFor(const std::string& persistenceId, const Event& event, std::int64_t sequenceNumber) const {
    EventEnvelope envelope;
    envelope.persistenceId = persistenceId;
    envelope.sequenceNumber = sequenceNumber;
    envelope.setPayload(CborSerializer::serializeEvent(event),
                        CborSerializer::serializeMetadata(event.persistableMetadata()));
    envelope.eventType = event.typeName();
    envelope.timestamp = event.timestamp();
    envelope.eventId = event.eventId();
    envelope.schemaVersion = kEnvelopeSchemaVersion;
    return envelope;
  }

  static void checkSize(const EventEnvelope& envelope) {
    const auto size = static_cast<std::int64_t>(envelope.eventBytes->size() + envelope.metadataBytes->size());
    if (size > kMaxEventBytes) {
      throw EventTooLargeException(envelope.eventType + " is " + std::to_string(size) +
                                   " bytes encoded; the journal takes at most " + std::to_string(kMaxEventBytes));
    }
  }

  static void checkVersion(std::int64_t expected, std::int64_t current) {
    if (current != expected) {
      throw ConcurrencyException("Expected version " + std::to_string(expected) + ", but current version is " +
                                 std::to_string(current));
    }
  }

  // The envelopes of `events` numbered from `after` + 1, each checked for
  // size.
  std::vector<EventEnvelope> envelopesOf(const std::string& persistenceId, const std::vector<EventPtr>& events,
                                         std::int64_t after) const {
    std::vector<EventEnvelope> batch;
    batch.reserve(events.size());
    // Each event's local timestamp is written out: their zone offsets are
    // looked up once per hour.
    const DateTime::ZoneMemo zoneMemo;
    for (std::size_t i = 0; i < events.size(); ++i) {
      batch.push_back(envelopeFor(persistenceId, *events[i], after + 1 + static_cast<std::int64_t>(i)));
    }
    for (const auto& envelope : batch) checkSize(envelope);
    return batch;
  }

  // The body of an append; runs inside the write transaction. The events
  // held for the stream go first, in the same transaction; `expectedVersion`
  // counts them.
  std::vector<std::int64_t> append(const std::string& persistenceId, Held held, const std::vector<EventPtr>& events,
                                   std::int64_t expectedVersion) const {
    // A flush that finds nothing held (an append took it along) writes nothing.
    if (held.envelopes.empty() && events.empty()) return {};
    const std::int64_t current = highestSequenceNumber(persistenceId);
    const auto heldSize = static_cast<std::int64_t>(held.envelopes.size());
    if (heldSize > 0) {
      checkVersion(held.expectedVersion, current);
      // A flush (no events of its own) follows whatever was held.
      if (!events.empty()) checkVersion(expectedVersion, current + heldSize);
    } else {
      checkVersion(expectedVersion, current);
    }
    std::vector<EventEnvelope> batch = std::move(held.envelopes);
    std::vector<EventEnvelope> more = envelopesOf(persistenceId, events, current + heldSize);
    batch.insert(batch.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
    // The append's transaction fails as a unit (any error here rolls it
    // back), so the batch needs no savepoint of its own.
    std::vector<std::int64_t> ids = envelopes().putAll(batch, db::BatchScope::transaction);
    const std::int64_t expectedHead = current + static_cast<std::int64_t>(batch.size());
    const std::int64_t head = highestSequenceNumber(persistenceId);
    if (head != expectedHead) {
      throw EventStoreException("Event " + std::to_string(expectedHead) + " of " + persistenceId +
                                " was written but is not in the journal index (head is " + std::to_string(head) +
                                "); the write is undone");
    }
    return ids;
  }

  // The columns the journal's readers need, in the order RowView reads them.
  enum Column : std::size_t { kEventBytes, kEventData, kEventType, kEventId };
  static const std::vector<std::string>& readColumns() {
    static const std::vector<std::string> columns{"eventBytes", "eventData", "eventType", "eventId"};
    return columns;
  }

  // The factories of the type names met by one reader of many rows, each
  // looked up in the registry once (a page of the journal holds few types).
  class Factories {
   public:
    explicit Factories(const EventRegistry& registry) : registry_(registry) {}

    const EventRegistry::Factory* of(std::string_view typeName) {
      for (const auto& [name, factory] : known_) {
        if (name == typeName) return factory;
      }
      const EventRegistry::Factory* factory = registry_.factoryFor(typeName);
      if (known_.size() < kMaxKnown) known_.emplace_back(std::string(typeName), factory);
      return factory;
    }

   private:
    static constexpr std::size_t kMaxKnown = 32;
    const EventRegistry& registry_;
    std::vector<std::pair<std::string, const EventRegistry::Factory*>> known_;
  };

  // Rebuilds the event of a row read in place: its payload is decoded from
  // the database's own buffer.
  EventPtr rebuild(const db::RowView& row, Factories& factories) const {
    const std::string_view type = row.text(kEventType);
    if (!row.isNull(kEventBytes)) {
      return CborSerializer::deserializeEvent(row.bytes(kEventBytes), type, *registry, factories.of(type));
    }
    // A row of an older writer holds its payload as a list, one byte each.
    const Bytes legacy = legacyPayloadBytes(row.value(kEventData).asIntList());
    return CborSerializer::deserializeEvent(legacy, type, *registry, factories.of(type));
  }

  std::vector<EventPtr> events(const std::string& persistenceId, std::int64_t after) const {
    return pageWithHeld(persistenceId, after, std::nullopt).events;
  }

  // A page of the stream as its writer sees it: the stored events, then the
  // held ones.
  EventPage pageWithHeld(const std::string& persistenceId, std::int64_t after, std::optional<std::int64_t> limit) const {
    EventPage out = page(persistenceId, after, limit);
    auto found = held.find(persistenceId);
    if (found == held.end()) return out;
    const Held& h = found->second;
    for (std::size_t i = 0; i < h.events.size(); ++i) {
      if (limit && static_cast<std::int64_t>(out.events.size()) >= *limit) break;
      const std::int64_t sequence = h.expectedVersion + 1 + static_cast<std::int64_t>(i);
      if (sequence <= out.lastSequenceNumber) continue;
      out.events.push_back(h.events[i]);
      out.lastSequenceNumber = sequence;
    }
    return out;
  }

  // The stream's events after `after`, at most `limit` when given.
  EventPage page(const std::string& persistenceId, std::int64_t after, std::optional<std::int64_t> limit) const {
    // The readers' columns and the sequence number, last.
    static const std::vector<std::string> columns = [] {
      std::vector<std::string> c = readColumns();
      c.emplace_back("sequenceNumber");
      return c;
    }();
    try {
      EventPage out;
      out.lastSequenceNumber = after;
      Factories factories(*registry);
      // Each event's local timestamp is read: their zone offsets are looked
      // up once per hour.
      const DateTime::ZoneMemo zoneMemo;
      db::Query q = EventEnvelope::persistenceIdEqualToSequenceNumberGreaterThan(envelopes(), persistenceId, after);
      if (limit) q.limit(*limit);
      q.forEachRow(columns, [&](const db::RowView& row) {
        try {
          out.events.push_back(rebuild(row, factories));
        } catch (const std::exception& e) {
          throw EventStoreException("Failed to deserialize event " + std::string(row.text(kEventId)) + " of type " +
                                        std::string(row.text(kEventType)),
                                    errorText(e));
        }
        out.lastSequenceNumber = row.integer(columns.size() - 1);
      });
      return out;
    } catch (const EventStoreException&) {
      throw;
    } catch (const std::exception& e) {
      throw EventStoreException("Failed to get events for " + persistenceId, errorText(e));
    }
  }

  std::optional<SnapshotData> snapshot(const std::string& persistenceId) const {
    try {
      auto snapshots = snapshotEnvelopes(*database);
      auto row = snapshots.findFirst(SnapshotEnvelope::persistenceIdEqualTo(snapshots, persistenceId));
      if (!row) return std::nullopt;
      return SnapshotData{CborSerializer::deserializeState(row->payload(), row->stateType), row->sequenceNumber};
    } catch (const std::exception& e) {
      throw EventStoreException("Failed to load snapshot for " + persistenceId, errorText(e));
    }
  }

  // Rebuilds a replayed row; a row that cannot be rebuilt is logged and
  // skipped, so one bad row does not stop a projection.
  EventPtr decode(const JournalPage& page, const JournalPage::Row& row, Factories& factories) const {
    const auto text = [&](std::size_t at, std::size_t size) {
      return std::string_view(reinterpret_cast<const char*>(page.buffer.data()) + at, size);
    };
    const std::string_view type = text(row.type, row.typeSize);
    try {
      return CborSerializer::deserializeEvent(std::span(page.buffer).subspan(row.payload, row.payloadSize), type,
                                              *registry, factories.of(type));
    } catch (const std::exception& e) {
      logUnreadable(text(row.eventId, row.eventIdSize), e);
      return nullptr;
    }
  }

  static void logUnreadable(std::string_view eventId, const std::exception& e) {
    storeLog().warning("Error deserializing event " + std::string(eventId) + ": " + errorText(e));
  }
};

namespace {

template <class F>
auto futureOf(F&& f) -> Future<decltype(f())> {
  using T = decltype(f());
  try {
    return makeReadyFuture(f());
  } catch (...) {
    return makeFailedFuture<T>(std::current_exception());
  }
}

using PageReader = std::function<void(std::int64_t, std::int64_t, DbEventStore::JournalPage&)>;

// Replayed events built at a time (see replayThenLive).
constexpr std::size_t kBuiltAtOnce = 16;

Stream<SequencedEvent> replayThenLive(std::shared_ptr<DbEventStore::Impl> impl, std::int64_t afterPosition,
                                      PageReader readPage) {
  // Subscribed before the first journal read: an event committed during the
  // replay is then in the journal, in this subscription's buffer, or both,
  // and the position check lets it through once.
  StreamSubscription<PersistedEvent> live = impl->live.stream().subscribe();
  std::int64_t last = afterPosition;
  // The stored journal, a page at a time: the next page is read only once
  // every event of the previous one has been taken.
  std::int64_t cursor = afterPosition;
  DbEventStore::JournalPage page;
  std::vector<SequencedEvent> built;
  for (bool more = true; more;) {
    // A store closed during the replay ends it, its live part too.
    if (impl->live.isClosed()) co_return;
    readPage(cursor, DbEventStore::kReplayPageSize, page);
    DbEventStore::Impl::Factories factories(*impl->registry);
    for (std::size_t next = 0; next < page.stored.size();) {
      // The rows' events are built a few at a time, each few under one zone
      // memo: few enough that they are usually let go before the next are
      // built, enough that the memo saves most zone lookups.
      built.clear();
      {
        const DateTime::ZoneMemo zoneMemo;
        for (const std::size_t end = std::min(page.stored.size(), next + kBuiltAtOnce); next < end; ++next) {
          const auto& row = page.stored[next];
          if (row.id <= last) continue;
          if (EventPtr event = impl->decode(page, row, factories)) built.emplace_back(std::move(event), row.id);
        }
      }
      for (auto& [event, position] : built) {
        // Closing the store ends the output at once, even in the middle of a
        // page already read.
        if (impl->live.isClosed()) co_return;
        if (position <= last) continue;
        last = position;
        co_yield SequencedEvent(std::move(event), position);
      }
    }
    cursor = page.lastId;
    more = page.rows == DbEventStore::kReplayPageSize;
  }
  page = {};  // its storage is not needed live
  built = {};
  while (auto item = co_await live.next()) {
    if (item->sequence <= last) continue;
    last = item->sequence;
    co_yield SequencedEvent(std::move(item->event), item->sequence);
  }
}

// What an append wrote: the held events it took along, then its own, with
// their journal positions.
struct Written {
  std::vector<EventPtr> events;
  std::vector<std::int64_t> ids;
};

Future<void> persistAndPublish(std::shared_ptr<DbEventStore::Impl> impl, std::string persistenceId,
                               std::vector<EventPtr> events, std::int64_t expectedVersion) {
  auto database = impl->database;
  Future<Written> written =
      database->writeTxn([impl, persistenceId, events, expectedVersion]() -> Future<Written> {
        // An acknowledged event survives a power cut, even when it joins a
        // transaction that would otherwise commit without a sync.
        impl->database->requireDurability();
        // Taken when the transaction begins, not when the append was asked
        // for: a flush that ran in between wrote them already. Whatever
        // happens now they leave the store's memory; a failed transaction
        // fails this append, whose writer then no longer matches the journal.
        DbEventStore::Impl::Held held = impl->takeHeld(persistenceId);
        Written out;
        out.events = std::move(held.events);
        out.events.insert(out.events.end(), events.begin(), events.end());
        out.ids = impl->append(persistenceId, std::move(held), events, expectedVersion);
        return makeReadyFuture(std::move(out));
      });
  Written done = co_await written;
  // Published only now that the rows are committed, so a listener never sees
  // an event that is not stored.
  for (std::size_t i = 0; i < done.events.size(); ++i) {
    if (impl->live.isClosed()) break;
    impl->live.add(PersistedEvent{done.events[i], done.ids[i]});
  }
}

// Writes, each stream in a transaction of its own, what has been held for
// the whole wait: a flow whose next append did not come. Events held since
// the last look wait their full time: the wait starts again while anything
// is held.
Future<void> flushHeld(std::weak_ptr<DbEventStore::Impl> weak);

void scheduleHeldFlush(const std::shared_ptr<DbEventStore::Impl>& impl) {
  if (impl->heldFlush.isActive()) return;
  std::weak_ptr<DbEventStore::Impl> weak = impl;
  impl->heldFlush = Timer::oneShot(DbEventStore::kHeldEventsWait, [weak] { unawaited(flushHeld(weak)); });
}

Future<void> flushHeld(std::weak_ptr<DbEventStore::Impl> weak) {
  auto impl = weak.lock();
  if (!impl || impl->live.isClosed() || !impl->database->isOpen() || impl->held.empty()) co_return;
  const DateTime now = actorNow();
  std::vector<std::string> due;
  for (const auto& [persistenceId, held] : impl->held) {
    if (now - held.since >= DbEventStore::kHeldEventsWait) due.push_back(persistenceId);
  }
  for (const std::string& persistenceId : due) {
    if (impl->heldCount(persistenceId) == 0) continue;
    std::optional<std::string> failure;
    try {
      Future<void> flushing = persistAndPublish(impl, persistenceId, {}, 0);
      co_await flushing;
    } catch (const std::exception& e) {
      failure = errorText(e);
    }
    if (failure) storeLog().warning("Held events of " + persistenceId + " were not written: " + *failure);
  }
  if (!impl->held.empty() && !impl->live.isClosed() && impl->database->isOpen()) scheduleHeldFlush(impl);
}

}  // namespace

Future<std::shared_ptr<DbEventStore>> DbEventStore::create(std::shared_ptr<const EventRegistry> registry,
                                                           std::string directory) {
  return futureOf([&] {
    std::filesystem::create_directories(directory);
    db::Database::Options options;
    options.directory = directory;
    options.name = kInstanceName;
    options.schemas = journalSchemas();
    return std::make_shared<DbEventStore>(db::Database::open(std::move(options)), std::move(registry));
  });
}

DbEventStore::DbEventStore(std::shared_ptr<db::Database> database, std::shared_ptr<const EventRegistry> registry)
    : impl_(std::make_shared<Impl>()) {
  if (database == nullptr) throw ArgumentError("database", "Must not be null", std::nullopt);
  if (registry == nullptr) throw ArgumentError("registry", "Must not be null", std::nullopt);
  impl_->database = std::move(database);
  impl_->registry = std::move(registry);
  impl_->owner = this;
}

DbEventStore::~DbEventStore() {
  impl_->owner = nullptr;
  impl_->live.close();
}

const std::shared_ptr<db::Database>& DbEventStore::database() const { return impl_->database; }
const EventRegistry& DbEventStore::registry() const { return *impl_->registry; }
bool DbEventStore::isClosed() const { return impl_->live.isClosed(); }

Future<void> DbEventStore::persistEvents(std::string persistenceId, std::vector<EventPtr> events,
                                         std::int64_t expectedVersion) {
  if (events.empty()) return makeReadyFuture();
  for (const auto& e : events) {
    if (e == nullptr) {
      return makeFailedFuture<void>(std::make_exception_ptr(ArgumentError("events", "Must not hold null", std::nullopt)));
    }
  }
  return persistAndPublish(impl_, std::move(persistenceId), std::move(events), expectedVersion);
}

Future<void> EventStore::persistEventsWithNextAppend(std::string persistenceId, std::vector<EventPtr> events,
                                                     std::int64_t expectedVersion) {
  return persistEvents(std::move(persistenceId), std::move(events), expectedVersion);
}

Future<void> DbEventStore::persistEventsWithNextAppend(std::string persistenceId, std::vector<EventPtr> events,
                                                       std::int64_t expectedVersion) {
  if (events.empty()) return makeReadyFuture();
  try {
    for (const auto& e : events) {
      if (e == nullptr) throw ArgumentError("events", "Must not hold null", std::nullopt);
    }
    impl_->database->checkUsable();
    const std::int64_t head = impl_->headWithHeld(persistenceId);
    Impl::checkVersion(expectedVersion, head);
    std::vector<EventEnvelope> envelopes = impl_->envelopesOf(persistenceId, events, head);
    auto [entry, fresh] = impl_->held.try_emplace(persistenceId);
    if (fresh) {
      entry->second.expectedVersion = head;
      entry->second.since = actorNow();
    }
    Impl::Held& held = entry->second;
    held.events.insert(held.events.end(), events.begin(), events.end());
    held.envelopes.insert(held.envelopes.end(), std::make_move_iterator(envelopes.begin()),
                          std::make_move_iterator(envelopes.end()));
    scheduleHeldFlush(impl_);
    return makeReadyFuture();
  } catch (...) {
    return makeFailedFuture<void>(std::current_exception());
  }
}

Future<void> EventStore::writeHeldEvents(std::string) { return makeReadyFuture(); }

Future<void> DbEventStore::writeHeldEvents(std::string persistenceId) {
  if (impl_->heldCount(persistenceId) == 0) return makeReadyFuture();
  return persistAndPublish(impl_, std::move(persistenceId), {}, 0);
}

std::size_t DbEventStore::heldEventCount(const std::string& persistenceId) const {
  return static_cast<std::size_t>(impl_->heldCount(persistenceId));
}

Future<std::vector<EventPtr>> DbEventStore::getEvents(std::string persistenceId, std::int64_t afterSequenceNumber) {
  return futureOf([&] { return impl_->events(persistenceId, afterSequenceNumber); });
}

Future<EventPage> DbEventStore::getEventPage(std::string persistenceId, std::int64_t afterSequenceNumber,
                                             std::int64_t limit) {
  return futureOf(
      [&] { return impl_->pageWithHeld(persistenceId, afterSequenceNumber, std::max<std::int64_t>(limit, 1)); });
}

Future<EventPage> EventStore::getEventPage(std::string persistenceId, std::int64_t afterSequenceNumber,
                                           std::int64_t limit) {
  (void)limit;
  EventPage page;
  page.lastSequenceNumber = afterSequenceNumber;
  Future<std::vector<EventPtr>> reading = getEvents(persistenceId, afterSequenceNumber);
  page.events = co_await std::move(reading);
  if (page.events.empty()) co_return page;
  Future<std::int64_t> heading = getHighestSequenceNumber(std::move(persistenceId));
  page.lastSequenceNumber = co_await std::move(heading);
  co_return page;
}

Future<std::int64_t> DbEventStore::getHighestSequenceNumber(std::string persistenceId) {
  return futureOf([&] { return impl_->headWithHeld(persistenceId); });
}

Future<std::optional<SnapshotData>> DbEventStore::loadSnapshot(std::string persistenceId) {
  return futureOf([&] { return impl_->snapshot(persistenceId); });
}

Stream<SequencedEvent> DbEventStore::allEventsWithSequence(std::int64_t afterPosition) {
  std::weak_ptr<Impl> weak = impl_;
  auto readPage = [weak](std::int64_t afterId, std::int64_t limit, JournalPage& page) {
    auto impl = weak.lock();
    if (!impl || impl->owner == nullptr) {
      page.stored.clear();
      page.buffer.clear();
      page.rows = 0;
      page.lastId = afterId;
      return;
    }
    impl->owner->readJournalPage(afterId, limit, page);
  };
  return replayThenLive(impl_, afterPosition, std::move(readPage));
}

void DbEventStore::readJournalPage(std::int64_t afterId, std::int64_t limit, JournalPage& page) {
  auto envelopes = impl_->envelopes();
  auto q = EventEnvelope::idGreaterThan(envelopes, afterId);
  q.limit(limit);
  page.stored.clear();
  page.buffer.clear();
  page.rows = 0;
  page.lastId = afterId;
  page.stored.reserve(static_cast<std::size_t>(std::clamp<std::int64_t>(limit, 0, kReplayPageSize)));
  const auto append = [&page](const std::uint8_t* data, std::size_t size) {
    const std::size_t at = page.buffer.size();
    page.buffer.insert(page.buffer.end(), data, data + size);
    return at;
  };
  const auto appendText = [&](std::string_view text) {
    return append(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  };
  q.forEachRow(Impl::readColumns(), [&](const db::RowView& row) {
    ++page.rows;
    page.lastId = row.id();
    JournalPage::Row stored;
    stored.id = page.lastId;
    try {
      if (!row.isNull(Impl::kEventBytes)) {
        const auto bytes = row.bytes(Impl::kEventBytes);
        stored.payload = append(bytes.data(), bytes.size());
        stored.payloadSize = bytes.size();
      } else {
        // A row of an older writer holds its payload as a list, one byte each.
        const Bytes legacy = legacyPayloadBytes(row.value(Impl::kEventData).asIntList());
        stored.payload = append(legacy.data(), legacy.size());
        stored.payloadSize = legacy.size();
      }
    } catch (const std::exception& e) {
      Impl::logUnreadable(row.text(Impl::kEventId), e);
      return;
    }
    const std::string_view type = row.text(Impl::kEventType);
    stored.type = appendText(type);
    stored.typeSize = type.size();
    const std::string_view eventId = row.text(Impl::kEventId);
    stored.eventId = appendText(eventId);
    stored.eventIdSize = eventId.size();
    page.stored.push_back(stored);
  });
}

Future<void> DbEventStore::close() {
  if (!impl_->held.empty() && impl_->database->isOpen()) {
    std::optional<std::string> failure;
    try {
      impl_->database->writeTxnSync([this] {
        impl_->database->requireDurability();
        std::vector<std::string> streams;
        for (const auto& [persistenceId, held] : impl_->held) streams.push_back(persistenceId);
        for (const std::string& persistenceId : streams) impl_->append(persistenceId, impl_->takeHeld(persistenceId), {}, 0);
      });
    } catch (const std::exception& e) {
      failure = errorText(e);
    }
    impl_->held.clear();
    if (failure) storeLog().warning("Held events were not written before the journal closed: " + *failure);
  }
  impl_->heldFlush.cancel();
  impl_->live.close();
  if (impl_->database->isOpen()) impl_->database->close();
  return makeReadyFuture();
}

}  // namespace qm::runtime
