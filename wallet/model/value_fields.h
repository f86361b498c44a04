#pragma once

// Readers of the fields that the wallet's map forms share: amounts as decimal
// text, times as date-time values or ISO-8601 text, and the text form of any
// value. Each names the key in its error, as Value's own readers do:
//   expected decimal text for "satoshis", got int

#include <optional>
#include <string>
#include <string_view>

#include "platform/log/datetime.h"
#include "platform/value/bigint.h"
#include "platform/value/value.h"

namespace qm::wallet {

// The text form of a value: text itself, integers in decimal, "true"/"false",
// a date-time as ISO 8601, "null" for null; other kinds as Value::toString.
std::string textOf(const Value& value);

// A time stored as a date-time value (used unchanged) or as ISO-8601 text.
// TypeError when the key is absent, null or of another kind; FormatError when
// the text is not ISO 8601.
DateTime requireTime(const Value& map, std::string_view key);
// As requireTime; absent or null give none.
std::optional<DateTime> optionalTime(const Value& map, std::string_view key);

// An amount stored as decimal text. TypeError when the key is absent, null or
// not text; FormatError when the text is not a decimal integer.
BigInt requireAmount(const Value& map, std::string_view key);
// As requireAmount; absent or null give none.
std::optional<BigInt> optionalAmount(const Value& map, std::string_view key);

// Writers of the same forms: a time as ISO-8601 text, none as null.
Value timeValue(const std::optional<DateTime>& time);
Value textValue(const std::optional<std::string>& text);
Value intValue(const std::optional<std::int64_t>& number);
Value amountValue(const std::optional<BigInt>& amount);

}  // namespace qm::wallet
