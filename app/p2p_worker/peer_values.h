#pragma once

// Lenient readers of the maps peers send: a peer's message is outside input,
// so a key of the wrong kind reads as absent rather than throwing as the
// value library's own optional readers do.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value/value.h"

namespace qm::app::p2p_worker::peer_values {

// The text under `key`, or none when absent or of another kind.
std::optional<std::string> text(const ValueMap& map, std::string_view key);
// The whole number under `key`, or none when absent or of another kind.
std::optional<std::int64_t> integer(const ValueMap& map, std::string_view key);
// The texts of a list under `key` (items of another kind are left out);
// empty when absent or not a list.
std::vector<std::string> texts(const ValueMap& map, std::string_view key);
// The value under `key`, or null.
Value value(const ValueMap& map, std::string_view key);
// The texts as a list value.
ValueList textList(const std::vector<std::string>& texts);
// A copy of `message` with "sessionId" set.
ValueMap withSessionId(const ValueMap& message, const std::string& sessionId);
// The value, or null for none.
inline Value optionalText(const std::optional<std::string>& v) { return v ? Value(*v) : Value(); }
inline Value optionalInt(const std::optional<std::int64_t>& v) { return v ? Value(*v) : Value(); }

}  // namespace qm::app::p2p_worker::peer_values
