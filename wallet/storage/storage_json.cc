/*
 * Moves optional fields between typed values and database values, and date-times between DateTime
 * and JSON text. The writers turn an empty optional into null and the readers turn null back into
 * an empty optional or list, so an absent field comes back absent. Both time readers go through
 * one parser, which adds the key to a parse error.
 */
#include "wallet/storage/storage_json.h"

#include "platform/db/schema.h"
#include "platform/log/errors.h"

namespace qm::wallet {

db::DbValue dbOptional(const std::optional<std::string>& text) { return text ? db::DbValue(*text) : db::DbValue(); }

db::DbValue dbOptional(const std::optional<std::int64_t>& number) {
  return number ? db::DbValue(*number) : db::DbValue();
}

db::DbValue dbOptional(const std::optional<DateTime>& time) { return time ? db::DbValue(*time) : db::DbValue(); }

std::optional<std::string> rowOptionalText(const db::Row& row, std::string_view name) {
  const db::DbValue& v = row.get(name);
  if (v.isNull()) return std::nullopt;
  return v.asText();
}

std::optional<std::int64_t> rowOptionalInt(const db::Row& row, std::string_view name) {
  const db::DbValue& v = row.get(name);
  // The null test comes first, so asInt is asked only of a value that is present.
  if (v.isNull() || v.asInt() == db::kAutoIncrement) return std::nullopt;
  return v.asInt();
}

std::optional<DateTime> rowOptionalTime(const db::Row& row, std::string_view name) {
  const db::DbValue& v = row.get(name);
  if (v.isNull()) return std::nullopt;
  return v.asDateTime();
}

std::vector<std::string> rowTextList(const db::Row& row, std::string_view name) {
  const db::DbValue& v = row.get(name);
  if (v.isNull()) return {};
  return v.asTextList();
}

Value jsonTime(const DateTime& time) { return Value(time.toIso8601String()); }

Value jsonTime(const std::optional<DateTime>& time) { return time ? jsonTime(*time) : Value(); }

namespace {

DateTime parseIso(const std::string& text, std::string_view key) {
  try {
    return DateTime::parse(text);
  } catch (const FormatError& e) {
    // Rethrows the same error type, so callers that catch FormatError still do, now with the key
    // in the message.
    throw FormatError("Invalid date-time for \"" + std::string(key) + "\": " + e.message());
  }
}

}  // namespace

DateTime requireIsoTime(const Value& json, std::string_view key) { return parseIso(json.requireText(key), key); }

std::optional<DateTime> optionalIsoTime(const Value& json, std::string_view key) {
  std::optional<std::string> text = json.optionalText(key);
  // Missing and null both end here, while an empty text is present and goes on to the parser.
  if (!text) return std::nullopt;
  return parseIso(*text, key);
}

}  // namespace qm::wallet
