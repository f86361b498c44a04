#pragma once

// CBOR bytes of journaled events, their metadata and snapshot states, on top
// of the value codec (platform/value/cbor.h), which fixes the bytes written.
//
// All operations are synchronous and keep no state. Failures are thrown as
// the four errors below, each carrying the text form of its cause.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/log/errors.h"
#include "platform/value/value.h"
#include "runtime/event.h"
#include "runtime/event_registry.h"

namespace qm::runtime {

class EventSerializationException : public NamedError {
 public:
  EventSerializationException(std::string message, std::optional<std::string> cause = std::nullopt)
      : NamedError("EventSerializationException", std::move(message), std::move(cause)) {}
};

class MetadataSerializationException : public NamedError {
 public:
  MetadataSerializationException(std::string message, std::optional<std::string> cause = std::nullopt)
      : NamedError("MetadataSerializationException", std::move(message), std::move(cause)) {}
};

class EventDeserializationException : public NamedError {
 public:
  EventDeserializationException(std::string message, std::optional<std::string> cause = std::nullopt)
      : NamedError("EventDeserializationException", std::move(message), std::move(cause)) {}
};

class StateDeserializationException : public NamedError {
 public:
  StateDeserializationException(std::string message, std::optional<std::string> cause = std::nullopt)
      : NamedError("StateDeserializationException", std::move(message), std::move(cause)) {}
};

class CborSerializer {
 public:
  // The CBOR map of the event's map form. Any failure becomes
  // EventSerializationException "Failed to serialize event <class name>".
  static Bytes serializeEvent(const Event& event);

  // The CBOR map of a metadata map. Any failure becomes
  // MetadataSerializationException "Failed to serialize metadata".
  static Bytes serializeMetadata(const ValueMap& metadata);

  // Rebuilds an event through `registry`. The stored "type" must resolve to
  // the same canonical name as `expectedType` (aliases included), else
  // EventDeserializationException "Event type mismatch: expected <expected>,
  // got <type>" without a cause; any other failure becomes
  // EventDeserializationException "Failed to deserialize event of type
  // <expected>" with the failure as cause.
  static EventPtr deserializeEvent(std::span<const std::uint8_t> bytes, std::string_view expectedType,
                                   const EventRegistry& registry);
  // The same, with `factory` being registry.factoryFor(expectedType) looked
  // up once by the caller: a stored "type" that is `expectedType` itself (as
  // a journal row's nearly always is) goes straight to it; anything else
  // takes the path above. Results and failures are those of the call above.
  static EventPtr deserializeEvent(std::span<const std::uint8_t> bytes, std::string_view expectedType,
                                   const EventRegistry& registry, const EventRegistry::Factory* factory);

  // The decoded state: a map, a list, a scalar or text; a text holding JSON
  // is parsed, a text that is not JSON comes back as it is. Failures become
  // StateDeserializationException "Failed to deserialize state of type
  // <stateType>".
  static Value deserializeState(std::span<const std::uint8_t> bytes, const std::string& stateType);
};

}  // namespace qm::runtime
