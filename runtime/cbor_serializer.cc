/*
 * Turns events, metadata and snapshot states into CBOR bytes and back, leaving the byte layout to
 * CborValues. An event is written straight into the output buffer: it drives CborMapFormWriter
 * entry by entry, and finish() then checks the count and closes the map. Reading goes through
 * deserializeWith, which decodes the map, compares its stored type with the expected one and hands
 * it to a factory or the registry. States have no type check; a text state is tried as JSON.
 */
#include "runtime/cbor_serializer.h"

#include "platform/value/cbor.h"
#include "platform/value/json.h"

namespace qm::runtime {

namespace {

// Encodes an event's map form as the event hands it over, in one pass: the
// bytes of CborValues::encodeMap(event.toMap()) without the map.
class CborMapFormWriter final : public MapFormWriter {
 public:
  explicit CborMapFormWriter(Bytes& out) : out_(out) {}

  // Must come before the entries, as the head depends on how many there will be.
  void begin(std::size_t entries) override {
    entries_ = entries;
    CborValues::writeMapHead(out_, entries);
  }
  void text(std::string_view key, std::string_view value) override {
    entry(key);
    CborValues::writeText(out_, value);
  }
  void integer(std::string_view key, std::int64_t value) override {
    entry(key);
    CborValues::writeInt(out_, value);
  }
  void value(std::string_view key, const Value& value) override {
    entry(key);
    CborValues::toCbor(value, out_, 0);
  }
  // Call once, after the last entry. The end takes the same count as the head: a map of 255
  // entries is definite, one of 256 is indefinite and needs closing.
  void finish() {
    // With a count other than the announced one a decoder would misread the bytes, so they are not
    // handed out.
    if (written_ != entries_) {
      throw StateError("Map form announced " + std::to_string(entries_) + " entries and wrote " +
                       std::to_string(written_));
    }
    CborValues::writeMapEnd(out_, entries_);
  }

 private:
  void entry(std::string_view key) {
    ++written_;
    CborValues::writeText(out_, key);
  }

  Bytes& out_;
  std::size_t entries_ = 0;
  std::size_t written_ = 0;
};

}  // namespace

Bytes CborSerializer::serializeEvent(const Event& event) {
  try {
    Bytes out;
    out.reserve(256);
    CborMapFormWriter writer(out);
    event.writeMapForm(writer);
    writer.finish();
    return out;
  } catch (const std::exception& e) {
    throw EventSerializationException("Failed to serialize event " + typeNameOf(typeid(event)), errorText(e));
  }
}

Bytes CborSerializer::serializeMetadata(const ValueMap& metadata) {
  try {
    return CborValues::encodeMap(metadata);
  } catch (const std::exception& e) {
    throw MetadataSerializationException("Failed to serialize metadata", errorText(e));
  }
}

namespace {

// The common part of both readers: `fast`, when given, is the factory of
// `expectedType`.
EventPtr deserializeWith(std::span<const std::uint8_t> bytes, std::string_view expectedType,
                         const EventRegistry& registry, const EventRegistry::Factory* fast) {
  try {
    const ValueMap map = CborValues::decodeMap(bytes);
    const Value* type = map.find("type");
    // A missing, null or non-text type falls through to the mismatch below.
    if (type != nullptr && type->isText()) {
      // The stored name is usually the row's own, which needs no alias lookup.
      const bool same = type->asText() == expectedType;
      if (same && fast != nullptr) return (*fast)(map);
      // Either name may be an alias, so the canonical names are compared. Equal names skip that
      // and arrive here when no factory was given.
      if (same || registry.resolve(type->asText()) == registry.resolve(expectedType)) return registry.fromMap(map);
    }
    std::string got = "null";
    if (type != nullptr && !type->isNull()) got = type->isText() ? type->asText() : type->toString();
    throw EventDeserializationException("Event type mismatch: expected " + std::string(expectedType) + ", got " + got);
  } catch (const EventDeserializationException&) {
    // Keeps the mismatch error free of a cause; the next handler would wrap it again.
    throw;
  } catch (const std::exception& e) {
    throw EventDeserializationException("Failed to deserialize event of type " + std::string(expectedType),
                                        errorText(e));
  }
}

}  // namespace

EventPtr CborSerializer::deserializeEvent(std::span<const std::uint8_t> bytes, std::string_view expectedType,
                                          const EventRegistry& registry) {
  return deserializeWith(bytes, expectedType, registry, nullptr);
}

EventPtr CborSerializer::deserializeEvent(std::span<const std::uint8_t> bytes, std::string_view expectedType,
                                          const EventRegistry& registry, const EventRegistry::Factory* factory) {
  return deserializeWith(bytes, expectedType, registry, factory);
}

Value CborSerializer::deserializeState(std::span<const std::uint8_t> bytes, const std::string& stateType) {
  Value state;
  try {
    state = CborValues::decode(bytes);
  } catch (const std::exception& e) {
    throw StateDeserializationException("Failed to deserialize state of type " + stateType, errorText(e));
  }
  if (!state.isText()) return state;
  try {
    // A text state that happens to parse as JSON comes back as the parsed value, not as its text.
    return jsonDecode(state.asText());
  } catch (const std::exception&) {
    return state;
  }
}

}  // namespace qm::runtime
