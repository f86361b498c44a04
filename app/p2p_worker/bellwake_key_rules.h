#pragma once

// Catalogue key rules of the relay families (catalogue_message.h), for the
// contents that travel as base64 text: message payloads and document and
// feed contents.
//
// The text is held as a Value, so the map form shares it with the message
// instead of copying a payload of up to the relay's frame limit once more;
// and it is shown as "<redacted>" in text forms, so a logged message never
// carries what a peer sent.
//   payloadText          required text; absent, null or another kind is a
//                        TypeError
//   optPayloadText       text or none (held as null), written as null
//   optPayloadTextWhenSet  the same, written only when set
// A value read is taken over as it is (a Value never changes); nothing is
// decoded here, so the base64 is checked where it is used.

#include <string_view>

#include "app/models/catalogue_message.h"
#include "platform/value/value.h"

namespace qm::app::catalogue::key {

struct PayloadTextRule {
  static constexpr bool kSecret = true;
  Value write(const Value& v) const { return v; }
  Value read(const Value* v, std::string_view key) const {
    if (v == nullptr || !v->isText()) failKind(key, "String", v);
    return *v;
  }
};

struct OptPayloadTextRule {
  static constexpr bool kSecret = true;
  bool whenSet;
  Value write(const Value& v) const { return v; }
  bool isWritten(const Value& v) const { return !whenSet || !v.isNull(); }
  Value read(const Value* v, std::string_view key) const {
    if (v == nullptr || v->isNull()) return Value();
    if (!v->isText()) failKind(key, "String", v);
    return *v;
  }
};

template <class C>
constexpr auto payloadText(std::string_view n, Value C::*m) {
  return with(n, m, PayloadTextRule{});
}
template <class C>
constexpr auto optPayloadText(std::string_view n, Value C::*m) {
  return with(n, m, OptPayloadTextRule{false});
}
template <class C>
constexpr auto optPayloadTextWhenSet(std::string_view n, Value C::*m) {
  return with(n, m, OptPayloadTextRule{true});
}

}  // namespace qm::app::catalogue::key
