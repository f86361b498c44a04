#pragma once

// Events: the journaled facts of event sourcing.
//
// An `Event` has an id, a timestamp, a shape version and metadata. Metadata
// keeps its insertion order and may hold actor references beside plain
// values; a reference (the reply-to of the command that caused the event, for
// instance) is transient: it lives in memory only and is left out of the map
// form that reaches the journal.
//
// The map form (`toMap`) is what the journal encodes and what the event
// registry's factories read back:
//   "eventId", "timestamp" (ISO 8601), "version", "metadata", "type",
// then, for aggregate events, "aggregateId" and "aggregateType", then the
// concrete event's own fields (`getEventData`): a new key goes last, a key
// already present keeps its place and takes the event data's value.
// `writeMapForm` hands the same entries over one by one, so the journal
// encodes an event without building its map; toMap is built from it, so the
// two never differ.
//
// Events are immutable and shared as `EventPtr`.

#include <atomic>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/log/datetime.h"
#include "platform/value/value.h"
#include "runtime/actor_message.h"

namespace qm::runtime {

// One metadata value: a plain value, or an actor reference (transient).
using MetadataValue = std::variant<Value, ActorRefPtr>;

// True for a value that is never written: an actor reference.
bool isTransientMetadataValue(const MetadataValue& value);

// Insertion-ordered metadata of an event. Setting a present key keeps its
// place.
class EventMetadata {
 public:
  using Entry = std::pair<std::string, MetadataValue>;

  EventMetadata() = default;
  EventMetadata(std::initializer_list<Entry> entries);
  // The entries of a plain map, in its order.
  explicit EventMetadata(const ValueMap& map);
  EventMetadata(const EventMetadata& other);
  EventMetadata(EventMetadata&& other) noexcept;
  EventMetadata& operator=(const EventMetadata& other);
  EventMetadata& operator=(EventMetadata&& other) noexcept;

  EventMetadata& set(std::string key, MetadataValue value);

  const std::vector<Entry>& entries() const;
  std::size_t size() const { return fromSource_ ? source_.size() : entries_.size(); }
  bool empty() const { return size() == 0; }
  // The value under the key, or nullptr.
  const MetadataValue* find(std::string_view key) const;
  // The plain value under the key, or nullptr (also for a reference).
  const Value* findValue(std::string_view key) const;
  // The reference under the key, or null (also for a plain value).
  ActorRefPtr findRef(std::string_view key) const;
  // The plain map these entries were made from, while no entry was set
  // since (its entries are then exactly these), or nullptr.
  const ValueMap* sourceMap() const { return fromSource_ ? &source_ : nullptr; }

 private:
  // Metadata made from a map (every replayed event's) answers from the map;
  // its list of entries is made only when asked for (entries(), find()),
  // once, also when threads sharing the event ask together.
  mutable std::vector<Entry> entries_;
  mutable std::atomic<bool> entriesMade_{false};  // for metadata made from a map
  ValueMap source_;
  bool fromSource_ = false;
};

// The entries that may be written: every non-transient entry, in order.
ValueMap persistableMetadataOf(const EventMetadata& metadata);

// What an event is built with; anything left out takes its default: a new
// "evt_" + UUID v4 id, the loop's local time, version 1, no metadata.
struct EventOptions {
  std::optional<std::string> eventId = std::nullopt;
  EventMetadata metadata = {};
  std::optional<DateTime> timestamp = std::nullopt;
  std::optional<int> version = std::nullopt;

  // The options stored in a map form: "eventId", "timestamp" (ISO 8601 text
  // or a date-time), "version" and "metadata" (a map), each optional. Throws
  // TypeError for a value of the wrong kind and FormatError for a timestamp
  // text that is not ISO 8601. Factories of the event registry use it.
  static EventOptions fromMap(const ValueMap& map);
};

// A new event id: "evt_" followed by a random UUID v4.
std::string newEventId();

// Receives an event's map form entry by entry, in order (Event::writeMapForm):
// first `begin` with the number of entries, then each entry once.
class MapFormWriter {
 public:
  virtual void begin(std::size_t entries) = 0;
  virtual void text(std::string_view key, std::string_view value) = 0;
  virtual void integer(std::string_view key, std::int64_t value) = 0;
  virtual void value(std::string_view key, const Value& value) = 0;

 protected:
  ~MapFormWriter() = default;
};

class Event : public Message {
 public:
  explicit Event(EventOptions options = {});

  const std::string& eventId() const { return eventId_; }
  const DateTime& timestamp() const { return timestamp_; }
  int version() const { return version_; }
  // Every entry given at construction, transient ones included.
  const EventMetadata& metadata() const { return metadata_; }
  // The entries that are written (a copy the caller may keep).
  ValueMap persistableMetadata() const { return persistable_; }

  // The event's type name ("wallet.utxo.reserved"): the name it is journaled
  // and registered under. This is also the name the actor runtime shows for
  // an event told as a message.
  std::string typeName() const override = 0;

  // The map form (see the top of this file), built from writeMapForm.
  ValueMap toMap() const;
  // Hands the map form's entries to `out`, in order, without building it.
  // An event class changes its map form here, never in toMap.
  virtual void writeMapForm(MapFormWriter& out) const;

  // "<class>(id: <eventId>, timestamp: <timestamp>, version: <version>)".
  virtual std::string toString() const;

  // Events are equal when their ids are.
  bool operator==(const Event& other) const { return eventId_ == other.eventId_; }

 protected:
  Event(const Event&) = default;

 private:
  std::string eventId_;
  DateTime timestamp_;
  int version_;
  EventMetadata metadata_;
  ValueMap persistable_;
};

using EventPtr = std::shared_ptr<const Event>;

// The identity of the aggregate an event belongs to.
class AggregateEvent {
 public:
  virtual ~AggregateEvent() = default;
  virtual const std::string& aggregateId() const = 0;
  virtual const std::string& aggregateType() const = 0;
};

// An event of an aggregate: the map form gains "aggregateId" and
// "aggregateType" after "type".
class AggregateEventBase : public Event, public AggregateEvent {
 public:
  AggregateEventBase(std::string aggregateId, std::string aggregateType, EventOptions options = {});

  const std::string& aggregateId() const override { return aggregateId_; }
  const std::string& aggregateType() const override { return aggregateType_; }
  void writeMapForm(MapFormWriter& out) const override;

 private:
  std::string aggregateId_;
  std::string aggregateType_;
};

// The base of every journaled domain event: its own fields come from
// getEventData() and are merged into the map form.
class SerializableEvent : public AggregateEventBase {
 public:
  using AggregateEventBase::AggregateEventBase;

  // The concrete event's own fields, in its order.
  virtual ValueMap getEventData() const = 0;
  void writeMapForm(MapFormWriter& out) const override;
};

}  // namespace qm::runtime
