#pragma once

// More rules for catalogue keys (catalogue_message.h):
//   optFlag                          a flag that may be none; absent or null
//                                    read as none, written as null
//   optIntWhenSet, optTextsWhenSet,  written only when set; absent or null
//   optMapWhenSet                    read as none
//   optMapsWhenSet                   a list of maps, written only when set;
//                                    an element that is not a map is a
//                                    TypeError
//   textMaps                         a required list of text-to-text maps;
//                                    an element that is not such a map is a
//                                    TypeError
//   optTextMap                       a text-to-text map or none: anything but
//                                    a map reads as none, a map holding a
//                                    value that is not text is a TypeError
//   secretOrEmpty                    text held as SecretBytes, absent or null
//                                    read as empty; redacted in text forms
//   base64Secret                     bytes held as SecretBytes, written as
//                                    standard base64 text with its "="
//                                    padding; required, and a text that is
//                                    not base64 is a FormatError that names
//                                    no byte of it; redacted in text forms
//   maps, mapsOrEmpty                a list of maps, required or read as
//                                    empty when absent or null; an element
//                                    that is not a map is a TypeError
//   values                           a required list whose items are taken
//                                    as they come (checked where used)
//   dateTime                         a required ISO 8601 text held as a
//                                    DateTime (FormatError for another text)
//   millis, seconds                  a duration written in whole units
//                                    (truncated) and read as a whole number
//                                    of them; required
//   record, optRecord                one nested record (a map read by the
//                                    record's fromJson), required, or none
//                                    when absent or null, written as null
// Maps read are taken over as they stand: a ValueMap never changes, so
// nothing done to the sender's map later reaches the message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/catalogue_message.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"

namespace qm::app::catalogue::key {

struct OptFlagRule {
  Value write(const std::optional<bool>& v) const { return v ? Value(*v) : Value(); }
  std::optional<bool> read(const Value* v, std::string_view key) const;
};
struct OptIntWhenSetRule {
  Value write(const std::optional<std::int64_t>& v) const { return v ? Value(*v) : Value(); }
  bool isWritten(const std::optional<std::int64_t>& v) const { return v.has_value(); }
  std::optional<std::int64_t> read(const Value* v, std::string_view key) const;
};
struct OptTextsWhenSetRule {
  Value write(const std::optional<std::vector<std::string>>& v) const { return OptTextsRule{}.write(v); }
  bool isWritten(const std::optional<std::vector<std::string>>& v) const { return v.has_value(); }
  std::optional<std::vector<std::string>> read(const Value* v, std::string_view key) const {
    return OptTextsRule{}.read(v, key);
  }
};
struct OptMapWhenSetRule {
  Value write(const std::optional<ValueMap>& v) const { return v ? Value(*v) : Value(); }
  bool isWritten(const std::optional<ValueMap>& v) const { return v.has_value(); }
  std::optional<ValueMap> read(const Value* v, std::string_view key) const { return OptMapRule{}.read(v, key); }
};
struct OptMapsWhenSetRule {
  Value write(const std::optional<std::vector<ValueMap>>& v) const;
  bool isWritten(const std::optional<std::vector<ValueMap>>& v) const { return v.has_value(); }
  std::optional<std::vector<ValueMap>> read(const Value* v, std::string_view key) const;
};
struct TextMapsRule {
  Value write(const std::vector<TextMap>& v) const { return StringMapsRule{}.write(v); }
  std::vector<TextMap> read(const Value* v, std::string_view key) const;
};
struct OptTextMapRule {
  Value write(const std::optional<TextMap>& v) const;
  std::optional<TextMap> read(const Value* v, std::string_view key) const;
};
struct SecretOrEmptyRule {
  static constexpr bool kSecret = true;
  Value write(const crypto::SecretBytes& v) const { return SecretRule{}.write(v); }
  crypto::SecretBytes read(const Value* v, std::string_view key) const;
};

struct Base64SecretRule {
  static constexpr bool kSecret = true;
  Value write(const crypto::SecretBytes& v) const;
  crypto::SecretBytes read(const Value* v, std::string_view key) const;
};
struct MapsRule {
  bool required;
  Value write(const std::vector<ValueMap>& v) const;
  std::vector<ValueMap> read(const Value* v, std::string_view key) const;
};
struct ValuesRule {
  Value write(const ValueList& v) const { return Value(v); }
  ValueList read(const Value* v, std::string_view key) const;
};
struct DateTimeRule {
  Value write(const DateTime& v) const { return Value(v.toIso8601String()); }
  DateTime read(const Value* v, std::string_view key) const;
};
struct DurationRule {
  std::int64_t unitMicroseconds;
  Value write(const Duration& v) const { return Value(v.inMicroseconds() / unitMicroseconds); }
  Duration read(const Value* v, std::string_view key) const;
};
// Nested records: R has `ValueMap toJson() const` and
// `static R fromJson(const ValueMap&)`.
template <class R>
struct RecordRule {
  Value write(const R& v) const { return Value(v.toJson()); }
  R read(const Value* v, std::string_view key) const {
    if (v == nullptr || !v->isMap()) failKind(key, "Map", v);
    return R::fromJson(v->asMap());
  }
};
template <class R>
struct OptRecordRule {
  Value write(const std::optional<R>& v) const { return v ? Value(v->toJson()) : Value(); }
  std::optional<R> read(const Value* v, std::string_view key) const {
    if (v == nullptr || v->isNull()) return std::nullopt;
    if (!v->isMap()) failKind(key, "Map", v);
    return R::fromJson(v->asMap());
  }
};

template <class C>
constexpr auto optFlag(std::string_view n, std::optional<bool> C::*m) {
  return with(n, m, OptFlagRule{});
}
template <class C>
constexpr auto optIntWhenSet(std::string_view n, std::optional<std::int64_t> C::*m) {
  return with(n, m, OptIntWhenSetRule{});
}
template <class C>
constexpr auto optTextsWhenSet(std::string_view n, std::optional<std::vector<std::string>> C::*m) {
  return with(n, m, OptTextsWhenSetRule{});
}
template <class C>
constexpr auto optMapWhenSet(std::string_view n, std::optional<ValueMap> C::*m) {
  return with(n, m, OptMapWhenSetRule{});
}
template <class C>
constexpr auto optMapsWhenSet(std::string_view n, std::optional<std::vector<ValueMap>> C::*m) {
  return with(n, m, OptMapsWhenSetRule{});
}
template <class C>
constexpr auto textMaps(std::string_view n, std::vector<TextMap> C::*m) {
  return with(n, m, TextMapsRule{});
}
template <class C>
constexpr auto optTextMap(std::string_view n, std::optional<TextMap> C::*m) {
  return with(n, m, OptTextMapRule{});
}
template <class C>
constexpr auto secretOrEmpty(std::string_view n, crypto::SecretBytes C::*m) {
  return with(n, m, SecretOrEmptyRule{});
}

template <class C>
constexpr auto base64Secret(std::string_view n, crypto::SecretBytes C::*m) {
  return with(n, m, Base64SecretRule{});
}
template <class C>
constexpr auto maps(std::string_view n, std::vector<ValueMap> C::*m) {
  return with(n, m, MapsRule{true});
}
template <class C>
constexpr auto mapsOrEmpty(std::string_view n, std::vector<ValueMap> C::*m) {
  return with(n, m, MapsRule{false});
}
template <class C>
constexpr auto values(std::string_view n, ValueList C::*m) {
  return with(n, m, ValuesRule{});
}
template <class C>
constexpr auto dateTime(std::string_view n, DateTime C::*m) {
  return with(n, m, DateTimeRule{});
}
template <class C>
constexpr auto millis(std::string_view n, Duration C::*m) {
  return with(n, m, DurationRule{1000});
}
template <class C>
constexpr auto seconds(std::string_view n, Duration C::*m) {
  return with(n, m, DurationRule{1000000});
}
template <class C, class R>
constexpr auto record(std::string_view n, R C::*m) {
  return with(n, m, RecordRule<R>{});
}
template <class C, class R>
constexpr auto optRecord(std::string_view n, std::optional<R> C::*m) {
  return with(n, m, OptRecordRule<R>{});
}

}  // namespace qm::app::catalogue::key
