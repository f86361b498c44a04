#pragma once

// Catalogue key rules of the media family (catalogue_message.h):
//   optFlagWhenSet       a flag or none, written only when set; absent or
//                        null read as none, another kind is a TypeError
//   optDateTimeWhenSet   a point in time or none, written only when set as
//                        ISO 8601 text (milliseconds always, microseconds
//                        when not zero, "Z" for a time in UTC); a text with
//                        a zone or an offset reads as UTC, one without as
//                        local time; a text that is no date-time is a
//                        FormatError, another kind a TypeError

#include <optional>
#include <string_view>

#include "app/models/catalogue_message.h"
#include "platform/log/datetime.h"

namespace qm::app::catalogue::key {

struct OptFlagWhenSetRule {
  Value write(const std::optional<bool>& v) const { return v ? Value(*v) : Value(); }
  bool isWritten(const std::optional<bool>& v) const { return v.has_value(); }
  std::optional<bool> read(const Value* v, std::string_view key) const {
    if (v == nullptr || v->isNull()) return std::nullopt;
    if (!v->isBool()) failKind(key, "bool", v);
    return v->asBool();
  }
};

struct OptDateTimeWhenSetRule {
  Value write(const std::optional<DateTime>& v) const { return v ? Value(v->toIso8601String()) : Value(); }
  bool isWritten(const std::optional<DateTime>& v) const { return v.has_value(); }
  std::optional<DateTime> read(const Value* v, std::string_view key) const {
    if (v == nullptr || v->isNull()) return std::nullopt;
    if (!v->isText()) failKind(key, "String", v);
    return DateTime::parse(v->asText());
  }
};

template <class C>
constexpr auto optFlagWhenSet(std::string_view n, std::optional<bool> C::*m) {
  return with(n, m, OptFlagWhenSetRule{});
}
template <class C>
constexpr auto optDateTimeWhenSet(std::string_view n, std::optional<DateTime> C::*m) {
  return with(n, m, OptDateTimeWhenSetRule{});
}

}  // namespace qm::app::catalogue::key
