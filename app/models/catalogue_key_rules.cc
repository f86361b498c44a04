#include "app/models/catalogue_key_rules.h"

#include "platform/crypto/bytes.h"
#include "platform/log/errors.h"
#include "platform/value/base64.h"

namespace qm::app::catalogue::key {
namespace {

bool moreRulesAbsent(const Value* v) { return v == nullptr || v->isNull(); }

// A map whose every value is text, as a TextMap; TypeError otherwise.
TextMap moreRulesTextMap(const Value& item, std::string_view key) {
  if (!item.isMap()) failKind(key, "a list of Map<String, String>", &item);
  TextMap copy;
  copy.reserve(item.asMap().size());
  for (const auto& [k, v] : item.asMap()) {
    if (!v.isText()) failKind(key, "a map of String values", &v);
    copy.emplace_back(k, v.asText());
  }
  return copy;
}

}  // namespace

std::optional<bool> OptFlagRule::read(const Value* v, std::string_view key) const {
  if (moreRulesAbsent(v)) return std::nullopt;
  if (!v->isBool()) failKind(key, "bool", v);
  return v->asBool();
}

std::optional<std::int64_t> OptIntWhenSetRule::read(const Value* v, std::string_view key) const {
  return OptIntRule{}.read(v, key);
}

Value OptMapsWhenSetRule::write(const std::optional<std::vector<ValueMap>>& v) const {
  if (!v) return Value();
  return MapsRule{.required = true}.write(*v);
}

std::optional<std::vector<ValueMap>> OptMapsWhenSetRule::read(const Value* v, std::string_view key) const {
  if (moreRulesAbsent(v)) return std::nullopt;
  return MapsRule{.required = true}.read(v, key);
}

std::vector<TextMap> TextMapsRule::read(const Value* v, std::string_view key) const {
  if (v == nullptr || !v->isList()) failKind(key, "List", v);
  std::vector<TextMap> out;
  out.reserve(v->size());
  for (const Value& item : v->asList()) out.push_back(moreRulesTextMap(item, key));
  return out;
}

Value OptTextMapRule::write(const std::optional<TextMap>& v) const {
  if (!v) return Value();
  ValueMapBuilder b;
  for (const auto& [k, val] : *v) b.set(k, Value(val));
  return std::move(b).buildValue();
}

std::optional<TextMap> OptTextMapRule::read(const Value* v, std::string_view key) const {
  if (v == nullptr || !v->isMap()) return std::nullopt;
  return moreRulesTextMap(*v, key);
}

crypto::SecretBytes SecretOrEmptyRule::read(const Value* v, std::string_view key) const {
  if (moreRulesAbsent(v)) return crypto::SecretBytes();
  if (!v->isText()) failKind(key, "String", v);
  return SecretRule{}.read(v, key);
}

Value Base64SecretRule::write(const crypto::SecretBytes& v) const { return Value(base64Encode(v.view())); }

crypto::SecretBytes Base64SecretRule::read(const Value* v, std::string_view key) const {
  if (v == nullptr || !v->isText()) failKind(key, "String", v);
  // The decoder's errors name a position, never the text.
  std::vector<std::uint8_t> decoded = base64Decode(v->asText());
  crypto::SecretBytes secret(crypto::ByteView(decoded.data(), decoded.size()));
  crypto::wipe(decoded.data(), decoded.size());
  return secret;
}

Value MapsRule::write(const std::vector<ValueMap>& v) const {
  ValueList items;
  items.reserve(v.size());
  for (const ValueMap& m : v) items.emplace_back(m);
  return Value(std::move(items));
}

std::vector<ValueMap> MapsRule::read(const Value* v, std::string_view key) const {
  if (!required && moreRulesAbsent(v)) return {};
  if (v == nullptr || !v->isList()) failKind(key, "List", v);
  std::vector<ValueMap> out;
  out.reserve(v->size());
  for (const Value& item : v->asList()) {
    if (!item.isMap()) failKind(key, "a list of Map", &item);
    out.push_back(item.asMap());
  }
  return out;
}

ValueList ValuesRule::read(const Value* v, std::string_view key) const {
  if (v == nullptr || !v->isList()) failKind(key, "List", v);
  return v->asList();
}

DateTime DateTimeRule::read(const Value* v, std::string_view key) const {
  if (v == nullptr || !v->isText()) failKind(key, "String", v);
  return DateTime::parse(v->asText());
}

Duration DurationRule::read(const Value* v, std::string_view key) const {
  if (v == nullptr || !v->isInt()) failKind(key, "int", v);
  std::int64_t us = 0;
  if (__builtin_mul_overflow(v->asInt(), unitMicroseconds, &us)) {
    throw TypeError(std::string(key) + " is out of the range of a duration: " + std::to_string(v->asInt()));
  }
  return Duration::microseconds(us);
}

}  // namespace qm::app::catalogue::key
