#pragma once

// Readers of channel peer payloads, shared by the adapter's source files
// only. A peer's map is outside input: a required key must be present with
// its fixed JSON type, or the message fails with ArgumentError naming the
// key; an optional key of the wrong type reads as absent.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/log/errors.h"
#include "platform/value/value.h"

namespace qm::wallet::coordinator::channel_p2p_adapter_detail {

inline std::string requiredText(const ValueMap& payload, const char* key) {
  const Value* value = payload.find(key);
  if (value == nullptr || !value->isText()) {
    throw ArgumentError(std::string("the message needs \"") + key + "\" as text");
  }
  return value->asText();
}

inline std::int64_t requiredInt(const ValueMap& payload, const char* key) {
  const Value* value = payload.find(key);
  if (value == nullptr || !value->isInt()) {
    throw ArgumentError(std::string("the message needs \"") + key + "\" as an integer");
  }
  return value->asInt();
}

inline std::optional<std::string> optionalText(const ValueMap& payload, const char* key) {
  const Value* value = payload.find(key);
  if (value == nullptr || !value->isText()) return std::nullopt;
  return value->asText();
}

inline std::optional<std::int64_t> optionalInt(const ValueMap& payload, const char* key) {
  const Value* value = payload.find(key);
  if (value == nullptr || !value->isInt()) return std::nullopt;
  return value->asInt();
}

}  // namespace qm::wallet::coordinator::channel_p2p_adapter_detail
