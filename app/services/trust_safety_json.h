#pragma once

// Reading the JSON texts of trust-and-safety envelopes and notices, which
// are objects, lists and long strings (no numbers): a direct reader that
// copies each string in runs instead of a character at a time, and hands
// every text it does not take (a number, a byte-order mark, a bad escape, a
// lone surrogate, deep nesting, anything malformed) to the general reader,
// so the value, or the error, is always the general reader's.

#include <string_view>

#include "platform/value/value.h"

namespace qm::app {

// The value of the JSON text, as jsonDecode gives it (keepLast on repeated
// keys); jsonDecode's FormatError for a text that is not JSON. The text must
// be strict UTF-8 (the callers check the bytes first).
Value readTrustSafetyJson(std::string_view text);

}  // namespace qm::app
