#include "runtime/cbor_serializer.h"

#include "platform/value/cbor.h"
#include "platform/value/json.h"

namespace qm::runtime {

Bytes CborSerializer::serializeEvent(const Event& event) {
  try {
    return CborValues::encodeMap(event.toMap());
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

EventPtr CborSerializer::deserializeEvent(std::span<const std::uint8_t> bytes, std::string_view expectedType,
                                          const EventRegistry& registry) {
  try {
    const ValueMap map = CborValues::decodeMap(bytes);
    const Value* type = map.find("type");
    // The stored name is usually the row's own, which needs no alias lookup.
    if (type != nullptr && type->isText() &&
        (type->asText() == expectedType || registry.resolve(type->asText()) == registry.resolve(expectedType))) {
      return registry.fromMap(map);
    }
    std::string got = "null";
    if (type != nullptr && !type->isNull()) got = type->isText() ? type->asText() : type->toString();
    throw EventDeserializationException("Event type mismatch: expected " + std::string(expectedType) + ", got " + got);
  } catch (const EventDeserializationException&) {
    throw;
  } catch (const std::exception& e) {
    throw EventDeserializationException("Failed to deserialize event of type " + std::string(expectedType),
                                        errorText(e));
  }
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
    return jsonDecode(state.asText());
  } catch (const std::exception&) {
    return state;
  }
}

}  // namespace qm::runtime
