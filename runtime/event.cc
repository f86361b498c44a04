#include "runtime/event.h"

#include "platform/crypto/random.h"
#include "platform/log/errors.h"

namespace qm::runtime {

bool isTransientMetadataValue(const MetadataValue& value) { return std::holds_alternative<ActorRefPtr>(value); }

EventMetadata::EventMetadata(std::initializer_list<Entry> entries) {
  for (const auto& e : entries) set(e.first, e.second);
}

EventMetadata::EventMetadata(const ValueMap& map) {
  entries_.reserve(map.size());
  for (const auto& [key, value] : map) entries_.emplace_back(key, value);
}

EventMetadata& EventMetadata::set(std::string key, MetadataValue value) {
  for (auto& e : entries_) {
    if (e.first == key) {
      e.second = std::move(value);
      return *this;
    }
  }
  entries_.emplace_back(std::move(key), std::move(value));
  return *this;
}

const MetadataValue* EventMetadata::find(std::string_view key) const {
  for (const auto& e : entries_) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

const Value* EventMetadata::findValue(std::string_view key) const {
  const MetadataValue* v = find(key);
  return v == nullptr ? nullptr : std::get_if<Value>(v);
}

ActorRefPtr EventMetadata::findRef(std::string_view key) const {
  const MetadataValue* v = find(key);
  if (v == nullptr) return nullptr;
  const ActorRefPtr* ref = std::get_if<ActorRefPtr>(v);
  return ref == nullptr ? nullptr : *ref;
}

ValueMap persistableMetadataOf(const EventMetadata& metadata) {
  ValueMapBuilder out;
  for (const auto& [key, value] : metadata.entries()) {
    if (const Value* v = std::get_if<Value>(&value)) out.set(key, *v);
  }
  return std::move(out).build();
}

EventOptions EventOptions::fromMap(const ValueMap& map) {
  const Value form(map);
  EventOptions options;
  options.eventId = form.optionalText("eventId");
  if (const Value* ts = form.get("timestamp"); ts != nullptr && !ts->isNull()) {
    if (ts->isText()) {
      options.timestamp = DateTime::parse(ts->asText());
    } else {
      options.timestamp = form.requireDateTime("timestamp");
    }
  }
  if (auto v = form.optionalInt("version")) options.version = static_cast<int>(*v);
  if (const Value* m = form.optionalMap("metadata")) options.metadata = EventMetadata(m->asMap());
  return options;
}

std::string newEventId() { return "evt_" + crypto::uuidV4(); }

Event::Event(EventOptions options)
    : eventId_(options.eventId ? std::move(*options.eventId) : newEventId()),
      timestamp_(options.timestamp ? *options.timestamp : actorNow().toLocal()),
      version_(options.version ? *options.version : 1),
      metadata_(std::move(options.metadata)),
      persistable_(persistableMetadataOf(metadata_)) {}

ValueMap Event::toMap() const {
  ValueMapBuilder map;
  map.set("eventId", eventId_);
  map.set("timestamp", timestamp_.toIso8601String());
  map.set("version", version_);
  map.set("metadata", Value(persistable_));
  map.set("type", typeName());
  return std::move(map).build();
}

std::string Event::toString() const {
  return typeNameOf(typeid(*this)) + "(id: " + eventId_ + ", timestamp: " + timestamp_.toIso8601String() +
         ", version: " + std::to_string(version_) + ")";
}

AggregateEventBase::AggregateEventBase(std::string aggregateId, std::string aggregateType, EventOptions options)
    : Event(std::move(options)), aggregateId_(std::move(aggregateId)), aggregateType_(std::move(aggregateType)) {}

ValueMap AggregateEventBase::toMap() const {
  ValueMapBuilder map(Event::toMap());
  map.set("aggregateId", aggregateId_);
  map.set("aggregateType", aggregateType_);
  return std::move(map).build();
}

ValueMap SerializableEvent::toMap() const {
  ValueMapBuilder map(AggregateEventBase::toMap());
  for (const auto& [key, value] : getEventData()) map.set(key, value);
  return std::move(map).build();
}

}  // namespace qm::runtime
