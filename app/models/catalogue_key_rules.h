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
// Maps read are taken over as they stand: a ValueMap never changes, so
// nothing done to the sender's map later reaches the message.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/catalogue_message.h"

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

}  // namespace qm::app::catalogue::key
