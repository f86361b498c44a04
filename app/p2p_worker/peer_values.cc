#include "app/p2p_worker/peer_values.h"

#include <utility>

namespace qm::app::p2p_worker::peer_values {

std::optional<std::string> text(const ValueMap& map, std::string_view key) {
  const Value* v = map.find(key);
  if (v == nullptr || !v->isText()) return std::nullopt;
  return v->asText();
}

std::optional<std::int64_t> integer(const ValueMap& map, std::string_view key) {
  const Value* v = map.find(key);
  if (v == nullptr || !v->isInt()) return std::nullopt;
  return v->asInt();
}

std::vector<std::string> texts(const ValueMap& map, std::string_view key) {
  std::vector<std::string> out;
  const Value* v = map.find(key);
  if (v == nullptr || !v->isList()) return out;
  for (const Value& item : v->asList()) {
    if (item.isText()) out.push_back(item.asText());
  }
  return out;
}

Value value(const ValueMap& map, std::string_view key) {
  const Value* v = map.find(key);
  return v == nullptr ? Value() : *v;
}

ValueList textList(const std::vector<std::string>& texts) {
  ValueList out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.emplace_back(t);
  return out;
}

ValueMap withSessionId(const ValueMap& message, const std::string& sessionId) {
  ValueMapBuilder out(message);
  out.set("sessionId", Value(sessionId));
  return std::move(out).build();
}

}  // namespace qm::app::p2p_worker::peer_values
