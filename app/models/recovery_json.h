#pragma once

// The recovery ledger's JSON writer: the same compact bytes as jsonEncode,
// written straight from the value without an intermediate JSON document,
// since the backfill writes one entry per stored payment.

#include <string>
#include <string_view>

#include "platform/value/value.h"

namespace qm::app {

// jsonEncode(value), byte for byte; values it refuses (bytes, doubles that
// are not finite, text that is not UTF-8, nesting too deep) are handed to it,
// so they fail with the same error, and doubles take its number form.
std::string recoveryJsonText(const Value& value);

// Appends `text` as a JSON string, escaped as jsonEncode escapes it. False
// when the text is not valid UTF-8 (which jsonEncode refuses); `out` then
// holds that text unchecked and is to be discarded.
bool recoveryJsonAppendString(std::string& out, std::string_view text);

// jsonDecode(text), with the same result and the same FormatError: plain
// texts (ASCII strings without escapes, integers, nesting within the limit)
// are read here, anything else is handed to jsonDecode, so the strictness is
// its own.
Value recoveryJsonValue(std::string_view text);

}  // namespace qm::app
