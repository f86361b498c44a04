/*
 * Reads times and amounts out of a map value and writes them back as text. The require readers
 * throw when the key is absent, while the optional ones give none for an absent or null key; once
 * another value is present, both apply the same kind check. A mismatch ends in throwKind, which
 * names the key and both kinds. The writers turn none into a null value, which the optional
 * readers take as none again.
 */
#include "wallet/model/value_fields.h"

#include "platform/log/errors.h"

namespace qm::wallet {

namespace {

// Being noreturn lets timeOf end on this call without a return value.
[[noreturn]] void throwKind(std::string_view expected, std::string_view key, std::string_view got) {
  throw TypeError("expected " + std::string(expected) + " for \"" + std::string(key) + "\", got " +
                  std::string(got));
}

constexpr std::string_view kTimeKinds = "datetime or ISO-8601 text";
constexpr std::string_view kAmountKind = "decimal text";

DateTime timeOf(const Value& v, std::string_view key) {
  if (v.isDateTime()) return v.asDateTime();
  if (v.isText()) return DateTime::parse(v.asText());
  throwKind(kTimeKinds, key, v.kindName());
}

}  // namespace

std::string textOf(const Value& value) {
  switch (value.kind()) {
    case ValueKind::text: return value.asText();
    case ValueKind::integer: return std::to_string(value.asInt());
    case ValueKind::boolean: return value.asBool() ? "true" : "false";
    case ValueKind::dateTime: return value.asDateTime().toIso8601String();
    case ValueKind::null: return "null";
    default: return value.toString();
  }
}

DateTime requireTime(const Value& map, std::string_view key) {
  const Value* v = map.get(key);
  // Only absence is tested here; a null value goes on to timeOf and fails there, with its own kind
  // named in the error.
  if (v == nullptr) throwKind(kTimeKinds, key, "nothing (key absent)");
  return timeOf(*v, key);
}

std::optional<DateTime> optionalTime(const Value& map, std::string_view key) {
  const Value* v = map.get(key);
  if (v == nullptr || v->isNull()) return std::nullopt;
  return timeOf(*v, key);
}

BigInt requireAmount(const Value& map, std::string_view key) {
  const Value* v = map.get(key);
  if (v == nullptr) throwKind(kAmountKind, key, "nothing (key absent)");
  // An integer is refused rather than converted: 1000 throws, "1000" parses.
  if (!v->isText()) throwKind(kAmountKind, key, v->kindName());
  return BigInt::parse(v->asText());
}

std::optional<BigInt> optionalAmount(const Value& map, std::string_view key) {
  const Value* v = map.get(key);
  if (v == nullptr || v->isNull()) return std::nullopt;
  if (!v->isText()) throwKind(kAmountKind, key, v->kindName());
  return BigInt::parse(v->asText());
}

Value timeValue(const std::optional<DateTime>& time) {
  return time ? Value(time->toIso8601String()) : Value();
}

Value textValue(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }

Value intValue(const std::optional<std::int64_t>& number) { return number ? Value(*number) : Value(); }

Value amountValue(const std::optional<BigInt>& amount) {
  return amount ? Value(amount->toString()) : Value();
}

}  // namespace qm::wallet
