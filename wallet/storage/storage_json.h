#pragma once

// Helpers shared by the wallet database's rows (every *_entity file of this
// folder): moving optional fields in and out of a `db::Row`, and writing and
// reading the rows' JSON forms (the wallet backup).
//
// Row side. A row's entity struct keeps typed fields (std::string,
// std::int64_t, bool, DateTime, std::optional of those); its `EntityType`
// converts them to and from the row's `db::DbValue`s. Absent optional fields
// are stored as null. An optional integer column reads none for null and also
// for the smallest 64-bit integer, the database's own marker for "no
// integer", so that value never comes back as a number.
//
// JSON side. A row's JSON form is a map with every key present, null for an
// absent value, integers as numbers, flags as booleans and date-times as
// ISO-8601 text (`DateTime::toIso8601String`: rows read from the database hold
// local times, so their texts carry no "Z"). Readers take a JSON form that
// may come from a backup file, so they check every key: a required key that
// is missing or of the wrong kind is a TypeError naming the key (Value's own
// readers: requireText, requireInt, requireBool, optionalText, optionalInt),
// a date-time text that does not parse is a FormatError naming the key. The
// JSON writers for optional texts and integers are wallet/model's
// `textValue` and `intValue` (value_fields.h).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/db_value.h"
#include "platform/db/row.h"
#include "platform/log/datetime.h"
#include "platform/value/value.h"

namespace qm::wallet {

// ---- Row side ----------------------------------------------------------------

// The stored value of an optional field: null for none.
db::DbValue dbOptional(const std::optional<std::string>& text);
db::DbValue dbOptional(const std::optional<std::int64_t>& number);
db::DbValue dbOptional(const std::optional<DateTime>& time);

// The optional property `name` of a row: none when null. ArgumentError for a
// name the row's collection lacks (Row::get).
std::optional<std::string> rowOptionalText(const db::Row& row, std::string_view name);
// None for null and for the smallest 64-bit integer.
std::optional<std::int64_t> rowOptionalInt(const db::Row& row, std::string_view name);
std::optional<DateTime> rowOptionalTime(const db::Row& row, std::string_view name);
// A list-of-texts property; null reads as an empty list.
std::vector<std::string> rowTextList(const db::Row& row, std::string_view name);

// ---- JSON side ---------------------------------------------------------------

// A date-time as its ISO-8601 text.
Value jsonTime(const DateTime& time);
// As jsonTime; none as null.
Value jsonTime(const std::optional<DateTime>& time);

// The ISO-8601 text under `key` of a JSON form, parsed. TypeError when the
// key is missing or not text (or `json` is not a map); FormatError naming the
// key when the text is not ISO 8601.
DateTime requireIsoTime(const Value& json, std::string_view key);
// As requireIsoTime; a missing key or null gives none.
std::optional<DateTime> optionalIsoTime(const Value& json, std::string_view key);

}  // namespace qm::wallet
