#include "app/services/peer_connection_info.h"

#include "platform/log/errors.h"

namespace qm::app::p2p_service {

namespace {

const Value* present(const ValueMap& map, std::string_view key) {
  const Value* v = map.find(key);
  return v == nullptr || v->isNull() ? nullptr : v;
}

const std::string& textOf(const Value& v, std::string_view key) {
  if (!v.isText()) throw TypeError("expected text for \"" + std::string(key) + "\", got " + std::string(v.kindName()));
  return v.asText();
}

}  // namespace

PeerConnection PeerConnection::fromJson(const ValueMap& map) {
  PeerConnection c;
  const Value* address = present(map, "remoteAddress");
  if (address == nullptr) throw TypeError("expected text for \"remoteAddress\", got null");
  c.remoteAddress = textOf(*address, "remoteAddress");
  if (const Value* v = present(map, "relayed")) {
    if (!v->isBool()) throw TypeError("expected bool for \"relayed\", got " + std::string(v->kindName()));
    c.relayed = v->asBool();
  }
  if (const Value* v = present(map, "direction")) c.direction = textOf(*v, "direction");
  if (const Value* v = present(map, "openedAt")) c.openedAt = DateTime::parse(textOf(*v, "openedAt"));
  if (const Value* v = present(map, "security")) c.security = textOf(*v, "security");
  if (const Value* v = present(map, "muxer")) c.muxer = textOf(*v, "muxer");
  if (const Value* v = present(map, "streams")) {
    if (!v->isInt()) throw TypeError("expected int for \"streams\", got " + std::string(v->kindName()));
    c.streams = v->asInt();
  }
  return c;
}

ValueMap PeerConnection::toJson() const {
  ValueMapBuilder out;
  out.set("remoteAddress", Value(remoteAddress));
  out.set("relayed", Value(relayed));
  out.set("direction", Value(direction));
  if (openedAt) out.set("openedAt", Value(openedAt->toIso8601String()));
  if (security) out.set("security", Value(*security));
  if (muxer) out.set("muxer", Value(*muxer));
  out.set("streams", Value(streams));
  return std::move(out).build();
}

}  // namespace qm::app::p2p_service
