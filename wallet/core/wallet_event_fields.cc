/*
 * Converts single event fields to and from the stored map form, with one rule type per kind of
 * field. A rule's write turns a C++ value into a Value, and its read finds the value by key and
 * converts it back. The rules differ mainly in how they treat an absent, null or wrongly typed
 * entry: some throw, some fall back to a default and some drop the entry. readEventOptions does
 * the reading for the options common to events.
 */
#include "wallet/core/wallet_event_fields.h"

#include <cmath>

#include "platform/log/errors.h"
#include "wallet/model/value_fields.h"

namespace qm::wallet::event_fields {

namespace {

[[noreturn]] void throwKind(std::string_view expected, std::string_view key, std::string_view got) {
  throw TypeError("expected " + std::string(expected) + " for \"" + std::string(key) + "\", got " + std::string(got));
}

// The value under the key, nullptr for absent or null.
const Value* present(const Value& map, std::string_view key) {
  const Value* v = map.get(key);
  return v == nullptr || v->isNull() ? nullptr : v;
}

// Accepts more than the strict date form: a date is taken as it is, and any other value is turned
// into text and parsed.
DateTime anyFormDate(const Value& v) {
  if (v.isDateTime()) return v.asDateTime();
  return DateTime::parse(textOf(v));
}

}  // namespace

std::string TextRule::read(const Value& map, std::string_view key) const { return map.requireText(key); }

std::int64_t IntRule::read(const Value& map, std::string_view key) const { return map.requireInt(key); }

Value OptTextRule::write(const std::optional<std::string>& v) const { return textValue(v); }

// Decides whether the key appears at all. With "always" an unset text still gets its key, with
// "whenSet" the key is left out.
bool OptTextRule::isWritten(const std::optional<std::string>& v) const {
  switch (written) {
    case Written::always:
      return true;
    case Written::whenSet:
      return v.has_value();
    case Written::never:
      return false;
  }
  // Reached only if the setting holds a value outside the enumerators; the key is then written.
  return true;
}

std::optional<std::string> OptTextRule::read(const Value& map, std::string_view key) const {
  return map.optionalText(key);
}

Value OptIntRule::write(const std::optional<std::int64_t>& v) const { return intValue(v); }

std::optional<std::int64_t> OptIntRule::read(const Value& map, std::string_view key) const {
  return map.optionalInt(key);
}

std::optional<Value> OptMapRule::read(const Value& map, std::string_view key) const {
  const Value* v = map.optionalMap(key);
  if (v == nullptr) return std::nullopt;
  return *v;
}

bool FlagRule::read(const Value& map, std::string_view key) const { return map.optionalBool(key).value_or(false); }

// The fallback applies only when no text is found, so a stored empty text is returned as it is.
std::string TextOrRule::read(const Value& map, std::string_view key) const {
  if (auto v = map.optionalText(key)) return *v;
  return std::string(fallback);
}

std::int64_t IntOrRule::read(const Value& map, std::string_view key) const {
  return map.optionalInt(key).value_or(fallback);
}

std::string AnyTextRule::read(const Value& map, std::string_view key) const {
  const Value* v = present(map, key);
  return v == nullptr ? std::string(fallback) : textOf(*v);
}

std::int64_t TruncatedIntRule::read(const Value& map, std::string_view key) const {
  const Value* v = present(map, key);
  if (v == nullptr) return 0;
  if (v->isInt()) return v->asInt();
  if (v->isDouble()) {
    // Truncation goes toward zero, so 2.9 reads as 2 and -2.9 as -2.
    const double d = std::trunc(v->asDouble());
    // Outside the 64-bit range (or NaN) no fee was ever written.
    if (!(d >= -9.2e18 && d <= 9.2e18)) throwKind("integer or finite number", key, "out-of-range double");
    return static_cast<std::int64_t>(d);
  }
  throwKind("int or double", key, v->kindName());
}

BigInt WholeNumberTextRule::read(const Value& map, std::string_view key) const {
  // The number is stored as text, so it is not limited to what a 64-bit integer can hold.
  return BigInt::parse(map.requireText(key));
}

Value TextListRule::write(const std::vector<std::string>& v) const {
  ValueList items(v.begin(), v.end());
  return Value(std::move(items));
}

std::vector<std::string> TextListRule::read(const Value& map, std::string_view key) const {
  std::vector<std::string> out;
  const Value* v = map.get(key);
  const bool missing = v == nullptr || v->isNull();
  // Either lenient setting turns an absent or null entry into an empty list.
  if (missing && (absentGivesEmpty || nonListGivesEmpty)) return out;
  // An absent key gets its own wording. A null entry passes this line and is refused just below
  // under its kind name.
  if (v == nullptr) throwKind("list", key, "nothing (key absent)");
  if (!v->isList()) {
    if (nonListGivesEmpty) return out;
    throwKind("list", key, v->kindName());
  }
  out.reserve(v->size());
  for (const Value& item : v->asList()) {
    // With textForms set, items of other kinds are converted to text. Without it, the first item
    // that is not text rejects the whole list.
    if (textForms) {
      out.push_back(textOf(item));
    } else {
      if (!item.isText()) throwKind("list of text", key, "a list holding " + std::string(item.kindName()));
      out.push_back(item.asText());
    }
  }
  return out;
}

Value OptTextListRule::write(const std::optional<std::vector<std::string>>& v) const {
  if (!v) return Value();
  return TextListRule{false, false, false, Written::always}.write(*v);
}

std::optional<std::vector<std::string>> OptTextListRule::read(const Value& map, std::string_view key) const {
  if (present(map, key) == nullptr) return std::nullopt;
  // Absent and null were handled above, so the list is read with all leniency off: a value that is
  // not a list, or an item that is not text, throws.
  return TextListRule{false, false, false, Written::always}.read(map, key);
}

DateTime DateTimeRule::read(const Value& map, std::string_view key) const {
  if (rule == DateRule::strict) {
    const Value* v = map.get(key);
    // Stands in for a missing key, so absent and null end in the same error below. It must be
    // declared before the reference that may bind to it.
    const Value absent;
    const Value& value = v == nullptr ? absent : *v;
    if (value.isDateTime()) return value.asDateTime();
    if (value.isText()) return DateTime::parse(value.asText());
    throw ArgumentError(std::string(key) + " must be String or DateTime, got " + std::string(value.kindName()));
  }
  return requireTime(map, key);
}

DateTime EpochDefaultDateRule::read(const Value& map, std::string_view key) const {
  const Value* v = present(map, key);
  // An absent or null date reads as the epoch, so callers cannot tell it from a stored date of
  // that instant.
  return v == nullptr ? DateTime::fromMicrosecondsSinceEpoch(0, false) : anyFormDate(*v);
}

Value OptDateRule::write(const std::optional<DateTime>& v) const {
  if (!v) return Value();
  // The conversion to UTC, when the rule asks for it, has to come before formatting, since the
  // text is made from the converted date.
  return Value((utc ? v->toUtc() : *v).toIso8601String());
}

std::optional<DateTime> OptDateRule::read(const Value& map, std::string_view key) const {
  if (rule == DateRule::anyForm) {
    const Value* v = present(map, key);
    if (v == nullptr) return std::nullopt;
    return anyFormDate(*v);
  }
  return optionalTime(map, key);
}

WalletType WalletTypeRule::read(const Value& map, std::string_view key) const {
  const auto name = map.optionalText(key);
  // A record without a type counts as an hd wallet, but a name that matches no enumerator throws
  // and does not fall back.
  if (!name) return WalletType::hd;
  if (auto type = enumByName<WalletType>(*name)) return *type;
  throw ArgumentError("Unknown wallet type: " + *name);
}

AddressChain ChainRule::read(const Value& map, std::string_view key) const {
  const Value* v = map.get(key);
  // Only an integer or a text is passed on as the recorded chain. For anything else a null Value
  // goes along, together with the change flag taken from the same map.
  const bool picks = v != nullptr && (v->isInt() || v->isText());
  return addressChainFromRecord(isChange(map), picks ? *v : Value());
}

ValueList MapListRule::read(const Value& map, std::string_view key) const {
  const ValueList& items = map.requireList(key);
  for (const Value& item : items) {
    // One item that is not a map rejects the whole list, unlike the lenient rule below.
    if (!item.isMap()) throwKind("list of maps", key, "a list holding " + std::string(item.kindName()));
  }
  return items;
}

ValueList LenientMapListRule::read(const Value& map, std::string_view key) const {
  const ValueList* items = map.optionalList(key);
  ValueList out;
  if (items == nullptr) return out;
  out.reserve(items->size());
  for (const Value& item : *items) {
    // Items that are not maps are dropped silently: a list of a map, a 3 and another map reads as
    // two maps.
    if (item.isMap()) out.push_back(item);
  }
  return out;
}

Value ReleasedInputsRule::write(const std::vector<ReleasedDeferredInput>& v) const {
  ValueList items;
  items.reserve(v.size());
  for (const auto& input : v) items.push_back(input.toMap());
  return Value(std::move(items));
}

std::vector<ReleasedDeferredInput> ReleasedInputsRule::read(const Value& map, std::string_view key) const {
  return ReleasedDeferredInput::readList(map[key]);
}

Value AncestorsRule::write(const std::vector<BeefAncestor>& v) const {
  ValueList items;
  items.reserve(v.size());
  for (const auto& ancestor : v) items.push_back(ancestor.toMap());
  return Value(std::move(items));
}

std::vector<BeefAncestor> AncestorsRule::read(const Value& map, std::string_view key) const {
  std::vector<BeefAncestor> out;
  // When required, the list has to be there. Otherwise a null pointer comes back for a missing one
  // and the result is empty.
  const ValueList* items = required ? &map.requireList(key) : map.optionalList(key);
  if (items == nullptr) return out;
  out.reserve(items->size());
  for (const Value& item : *items) {
    // Applies in both modes: being optional excuses a missing list, not a malformed item.
    if (!item.isMap()) throwKind("list of ancestor maps", key, "a list holding " + std::string(item.kindName()));
    out.push_back(BeefAncestor::fromMap(item));
  }
  return out;
}

runtime::EventOptions readEventOptions(const ValueMap& stored, DateRule rule) {
  if (rule == DateRule::anyForm) {
    const Value* ts = stored.find("timestamp");
    // Null, text and date timestamps go to fromMap unchanged, so the map is copied only when
    // another kind has to be replaced.
    if (ts != nullptr && !ts->isNull() && !ts->isText() && !ts->isDateTime()) {
      // Any other value counts by its text form.
      ValueMapBuilder copy(stored);
      // Replaces this one key in the copy; the caller's map stays as it was.
      copy.set("timestamp", textOf(*ts));
      return runtime::EventOptions::fromMap(std::move(copy).build());
    }
  }
  return runtime::EventOptions::fromMap(stored);
}

}  // namespace qm::wallet::event_fields
