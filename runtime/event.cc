#include "runtime/event.h"

#include <mutex>

#include "platform/crypto/random.h"
#include "platform/log/errors.h"

namespace qm::runtime {

bool isTransientMetadataValue(const MetadataValue& value) { return std::holds_alternative<ActorRefPtr>(value); }

EventMetadata::EventMetadata(std::initializer_list<Entry> entries) {
  for (const auto& e : entries) set(e.first, e.second);
}

EventMetadata::EventMetadata(const ValueMap& map) : source_(map), fromSource_(true) {}

// A copy of metadata made from a map shares the map and makes its own list
// when asked, so the other's list (which another thread may be making) is
// never read.
EventMetadata::EventMetadata(const EventMetadata& other) : source_(other.source_), fromSource_(other.fromSource_) {
  if (!fromSource_) entries_ = other.entries_;
}

EventMetadata::EventMetadata(EventMetadata&& other) noexcept
    : entries_(std::move(other.entries_)),
      entriesMade_(other.entriesMade_.load()),
      source_(std::move(other.source_)),
      fromSource_(other.fromSource_) {
  other.entriesMade_ = false;
}

EventMetadata& EventMetadata::operator=(const EventMetadata& other) {
  if (this != &other) *this = EventMetadata(other);
  return *this;
}

EventMetadata& EventMetadata::operator=(EventMetadata&& other) noexcept {
  if (this != &other) {
    entries_ = std::move(other.entries_);
    entriesMade_ = other.entriesMade_.load();
    source_ = std::move(other.source_);
    fromSource_ = other.fromSource_;
    other.entriesMade_ = false;
  }
  return *this;
}

const std::vector<EventMetadata::Entry>& EventMetadata::entries() const {
  if (fromSource_ && !entriesMade_.load(std::memory_order_acquire)) {
    static std::mutex making;
    const std::lock_guard lock(making);
    if (!entriesMade_.load(std::memory_order_relaxed)) {
      entries_.reserve(source_.size());
      for (const auto& [key, value] : source_) entries_.emplace_back(key, value);
      entriesMade_.store(true, std::memory_order_release);
    }
  }
  return entries_;
}

EventMetadata& EventMetadata::set(std::string key, MetadataValue value) {
  if (fromSource_) {
    entries();
    fromSource_ = false;
    source_ = ValueMap();
  }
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
  for (const auto& e : entries()) {
    if (e.first == key) return &e.second;
  }
  return nullptr;
}

const Value* EventMetadata::findValue(std::string_view key) const {
  if (fromSource_) return source_.find(key);
  const MetadataValue* v = find(key);
  return v == nullptr ? nullptr : std::get_if<Value>(v);
}

ActorRefPtr EventMetadata::findRef(std::string_view key) const {
  if (fromSource_) return nullptr;  // a map holds no references
  const MetadataValue* v = find(key);
  if (v == nullptr) return nullptr;
  const ActorRefPtr* ref = std::get_if<ActorRefPtr>(v);
  return ref == nullptr ? nullptr : *ref;
}

ValueMap persistableMetadataOf(const EventMetadata& metadata) {
  // Entries read from a stored map are all plain: that map is the answer
  // (shared, not copied), as every replayed event finds.
  if (const ValueMap* source = metadata.sourceMap()) return *source;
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

namespace {

// Builds the map form from its entries (Event::toMap).
class MapBuilder final : public MapFormWriter {
 public:
  void begin(std::size_t entries) override { map_.reserve(entries); }
  void text(std::string_view key, std::string_view value) override { map_.set(std::string(key), Value(value)); }
  void integer(std::string_view key, std::int64_t value) override { map_.set(std::string(key), Value(value)); }
  void value(std::string_view key, const Value& value) override { map_.set(std::string(key), value); }
  ValueMap build() && { return std::move(map_).build(); }

 private:
  ValueMapBuilder map_;
};

// The keys every aggregate event's map form starts with, in order.
constexpr std::string_view kAggregateKeys[] = {"eventId", "timestamp",   "version",      "metadata",
                                               "type",    "aggregateId", "aggregateType"};

bool isAggregateKey(std::string_view key) {
  for (std::string_view k : kAggregateKeys) {
    if (k == key) return true;
  }
  return false;
}

}  // namespace

ValueMap Event::toMap() const {
  MapBuilder map;
  writeMapForm(map);
  return std::move(map).build();
}

void Event::writeMapForm(MapFormWriter& out) const {
  out.begin(5);
  out.text("eventId", eventId_);
  out.text("timestamp", timestamp_.toIso8601String());
  out.integer("version", version_);
  out.value("metadata", Value(persistable_));
  out.text("type", typeName());
}

std::string Event::toString() const {
  return typeNameOf(typeid(*this)) + "(id: " + eventId_ + ", timestamp: " + timestamp_.toIso8601String() +
         ", version: " + std::to_string(version_) + ")";
}

AggregateEventBase::AggregateEventBase(std::string aggregateId, std::string aggregateType, EventOptions options)
    : Event(std::move(options)), aggregateId_(std::move(aggregateId)), aggregateType_(std::move(aggregateType)) {}

void AggregateEventBase::writeMapForm(MapFormWriter& out) const {
  out.begin(7);
  out.text("eventId", eventId());
  out.text("timestamp", timestamp().toIso8601String());
  out.integer("version", version());
  out.value("metadata", Value(persistableMetadata()));
  out.text("type", typeName());
  out.text("aggregateId", aggregateId_);
  out.text("aggregateType", aggregateType_);
}

void SerializableEvent::writeMapForm(MapFormWriter& out) const {
  const ValueMap data = getEventData();
  std::size_t ownKeys = 0;
  for (const auto& entry : data) ownKeys += isAggregateKey(entry.first) ? 0 : 1;
  out.begin(std::size(kAggregateKeys) + ownKeys);
  // A key of the event's own data that the form already has keeps its place
  // and takes the data's value.
  const auto entry = [&](std::string_view key, const auto& write) {
    if (const Value* own = data.find(key)) {
      out.value(key, *own);
    } else {
      write();
    }
  };
  entry("eventId", [&] { out.text("eventId", eventId()); });
  entry("timestamp", [&] { out.text("timestamp", timestamp().toIso8601String()); });
  entry("version", [&] { out.integer("version", version()); });
  entry("metadata", [&] { out.value("metadata", Value(persistableMetadata())); });
  entry("type", [&] { out.text("type", typeName()); });
  entry("aggregateId", [&] { out.text("aggregateId", aggregateId()); });
  entry("aggregateType", [&] { out.text("aggregateType", aggregateType()); });
  for (const auto& [key, value] : data) {
    if (!isAggregateKey(key)) out.value(key, value);
  }
}

}  // namespace qm::runtime
