#include "relay/sf_message.h"

#include "platform/log/errors.h"
#include "platform/log/stack_trace.h"
#include "platform/value/base64.h"
#include "platform/value/json.h"
#include "relay/sf_config.h"

namespace qm::relay {

namespace {

constexpr std::int64_t kDefaultLifetimeMs = 604800LL * 1000;

std::string joinFlagNames(std::int64_t value, std::initializer_list<std::pair<std::int64_t, const char*>> names,
                          const char* separator) {
  std::string out;
  for (const auto& [bit, name] : names) {
    if ((value & bit) == 0) continue;
    if (!out.empty()) out += separator;
    out += name;
  }
  return out.empty() ? "none" : out;
}

Value optionalText(const std::optional<std::string>& text) { return text ? Value(*text) : Value(); }
Value optionalInt(const std::optional<std::int64_t>& n) { return n ? Value(*n) : Value(); }

// A peer id as its text or as the list of its multihash bytes.
p2p::PeerId peerIdFromJson(const Value& v) {
  if (v.isText()) return p2p::PeerId::fromText(v.asText());
  if (v.isList()) {
    crypto::Bytes bytes;
    for (const Value& b : v.asList()) {
      const std::int64_t n = b.asInt();
      if (n < 0 || n > 255) throw FormatError("peer id byte out of range: " + std::to_string(n));
      bytes.push_back(static_cast<std::uint8_t>(n));
    }
    return p2p::PeerId::fromMultihash(bytes);
  }
  throw FormatError("Invalid peerId format: " + std::string(v.kindName()));
}

const Value& requiredField(const Value& json, std::string_view key, const char* missing) {
  const Value* v = json.get(key);
  if (v == nullptr || v->isNull()) throw FormatError(missing);
  return *v;
}

const Value& typedField(const Value& json, std::string_view key, bool (Value::*is)() const, const char* kind) {
  const Value* v = json.get(key);
  if (v == nullptr || !(v->*is)()) {
    throw FormatError("\"" + std::string(key) + "\" must be " + kind);
  }
  return *v;
}

}  // namespace

MessagePriority messagePriorityFromValue(std::int64_t value) {
  if (value < 0 || value > 3) {
    throw ArgumentError("Invalid priority value: " + std::to_string(value) + " (must be 0-3)");
  }
  return static_cast<MessagePriority>(value);
}

std::string messagePriorityText(MessagePriority priority) {
  switch (priority) {
    case MessagePriority::low:
      return "MessagePriority.low";
    case MessagePriority::normal:
      return "MessagePriority.normal";
    case MessagePriority::high:
      return "MessagePriority.high";
    case MessagePriority::urgent:
      return "MessagePriority.urgent";
  }
  return "MessagePriority.unknown";
}

std::string SFMessageFlags::toString() const {
  return joinFlagNames(value,
                       {{encrypted, "encrypted"},
                        {isSignedBit, "signed"},
                        {compressed, "compressed"},
                        {requireAck, "requireAck"},
                        {forwarded, "forwarded"}},
                       "|");
}

std::string MessageFlags::toString() const {
  return joinFlagNames(value, {{1, "seen"}, {2, "flagged"}, {4, "deleted"}, {8, "draft"}}, ", ");
}

SFMessage::SFMessage(std::string messageId_, p2p::PeerId recipientPeerId_, p2p::PeerId senderPeerId_,
                     crypto::Bytes payload_, MessagePriority priority_, std::int64_t expiryTimestamp_,
                     std::int64_t hopCount_, SFMessageFlags flags_, std::int64_t createdTimestamp_,
                     std::optional<std::string> folderPath_, std::optional<std::int64_t> sequenceNumber_,
                     std::optional<MessageFlags> messageFlags_, bool persistent_)
    : messageId(std::move(messageId_)),
      recipientPeerId(std::move(recipientPeerId_)),
      senderPeerId(std::move(senderPeerId_)),
      payload(std::move(payload_)),
      priority(priority_),
      expiryTimestamp(expiryTimestamp_),
      hopCount(hopCount_),
      flags(flags_),
      createdTimestamp(createdTimestamp_),
      folderPath(std::move(folderPath_)),
      sequenceNumber(sequenceNumber_),
      messageFlags(messageFlags_),
      persistent(persistent_) {
  if (hopCount > kMaxHopCount) {
    throw ArgumentError("Hop count (" + std::to_string(hopCount) + ") exceeds maximum (" +
                        std::to_string(kMaxHopCount) + ")");
  }
}

SFMessage SFMessage::withDefaultExpiry(std::string messageId, crypto::Bytes payload, bool persistent,
                                       MessagePriority priority, p2p::PeerId recipientPeerId,
                                       p2p::PeerId senderPeerId, std::int64_t nowMs) {
  return SFMessage(std::move(messageId), std::move(recipientPeerId), std::move(senderPeerId), std::move(payload),
                   priority, nowMs + kDefaultLifetimeMs, 0, SFMessageFlags{}, nowMs, std::nullopt, std::nullopt,
                   std::nullopt, persistent);
}

Value SFMessage::toJson() const {
  ValueMapBuilder map;
  map.set("messageId", Value(messageId))
      .set("recipientPeerId", Value(recipientPeerId.toText()))
      .set("senderPeerId", Value(senderPeerId.toText()))
      .set("payload", Value(base64Encode(payload)))
      .set("priority", Value(static_cast<std::int64_t>(priority)))
      .set("expiryTimestamp", Value(expiryTimestamp))
      .set("hopCount", Value(hopCount))
      .set("flags", Value(flags.value))
      .set("createdTimestamp", Value(createdTimestamp))
      .set("folderPath", optionalText(folderPath))
      .set("sequenceNumber", optionalInt(sequenceNumber))
      .set("messageFlags", messageFlags ? Value(messageFlags->value) : Value())
      .set("persistent", Value(persistent));
  return std::move(map).buildValue();
}

SFMessage SFMessage::fromJson(const Value& json) {
  try {
    if (!json.isMap()) throw FormatError("expected a JSON object, got " + std::string(json.kindName()));
    p2p::PeerId recipient = peerIdFromJson(requiredField(json, "recipientPeerId", "Missing recipientPeerId in JSON"));
    p2p::PeerId sender = peerIdFromJson(requiredField(json, "senderPeerId", "Missing senderPeerId in JSON"));
    const std::string& id = typedField(json, "messageId", &Value::isText, "text").asText();
    const std::string& payload = typedField(json, "payload", &Value::isText, "text").asText();
    const std::int64_t priority = typedField(json, "priority", &Value::isInt, "an integer").asInt();
    const std::int64_t expiry = typedField(json, "expiryTimestamp", &Value::isInt, "an integer").asInt();
    const std::int64_t hops = typedField(json, "hopCount", &Value::isInt, "an integer").asInt();
    const std::int64_t flags = typedField(json, "flags", &Value::isInt, "an integer").asInt();
    const std::int64_t created = typedField(json, "createdTimestamp", &Value::isInt, "an integer").asInt();
    std::optional<std::string> folder;
    if (const Value* f = json.get("folderPath"); f != nullptr && !f->isNull()) {
      if (!f->isText()) throw FormatError("\"folderPath\" must be text or null");
      folder = f->asText();
    }
    std::optional<std::int64_t> sequence;
    if (const Value* s = json.get("sequenceNumber"); s != nullptr && !s->isNull()) {
      if (!s->isInt()) throw FormatError("\"sequenceNumber\" must be an integer or null");
      sequence = s->asInt();
    }
    std::optional<MessageFlags> state;
    if (const Value* m = json.get("messageFlags"); m != nullptr && !m->isNull()) {
      if (!m->isInt()) throw FormatError("\"messageFlags\" must be an integer or null");
      state = MessageFlags{m->asInt()};
    }
    bool persistent = false;
    if (const Value* p = json.get("persistent"); p != nullptr && !p->isNull()) {
      if (!p->isBool()) throw FormatError("\"persistent\" must be a boolean or null");
      persistent = p->asBool();
    }
    return SFMessage(id, std::move(recipient), std::move(sender), base64Decode(payload),
                     messagePriorityFromValue(priority), expiry, hops, SFMessageFlags{flags}, created,
                     std::move(folder), sequence, state, persistent);
  } catch (const std::exception& e) {
    throw FormatError("Failed to parse SFMessage from JSON: " + errorText(e) + "\nJSON: " +
                      (json.isMap() ? jsonEncode(json) : std::string(json.kindName())) + "\nStack: " +
                      currentStackTrace());
  }
}

SFMessage SFMessage::withPayload(crypto::Bytes newPayload, SFMessageFlags newFlags) const {
  SFMessage copy = *this;
  copy.payload = std::move(newPayload);
  copy.flags = newFlags;
  return copy;
}

SFMessage SFMessage::withFolder(std::optional<std::string> newFolder) const {
  SFMessage copy = *this;
  copy.folderPath = std::move(newFolder);
  return copy;
}

std::string SFMessage::toString() const {
  return "SFMessage(id: " + messageId + ", from: " + shortPeer(senderPeerId) + ", to: " + shortPeer(recipientPeerId) +
         ", priority: " + messagePriorityText(priority) + ", hops: " + std::to_string(hopCount) +
         ", size: " + std::to_string(payload.size()) + " bytes)";
}

Value StoreAck::toJson() const {
  ValueMapBuilder map;
  map.set("messageId", Value(messageId))
      .set("success", Value(success))
      .set("errorMessage", optionalText(errorMessage))
      .set("estimatedDeliveryTime", optionalInt(estimatedDeliveryTime));
  return std::move(map).buildValue();
}

StoreAck StoreAck::fromJson(const Value& json) {
  if (!json.isMap()) throw FormatError("a store acknowledgement must be a JSON object");
  StoreAck ack;
  ack.messageId = typedField(json, "messageId", &Value::isText, "text").asText();
  ack.success = typedField(json, "success", &Value::isBool, "a boolean").asBool();
  if (const Value* e = json.get("errorMessage"); e != nullptr && !e->isNull()) {
    if (!e->isText()) throw FormatError("\"errorMessage\" must be text or null");
    ack.errorMessage = e->asText();
  }
  if (const Value* t = json.get("estimatedDeliveryTime"); t != nullptr && !t->isNull()) {
    if (!t->isInt()) throw FormatError("\"estimatedDeliveryTime\" must be an integer or null");
    ack.estimatedDeliveryTime = t->asInt();
  }
  return ack;
}

std::string StoreAck::toString() const {
  if (success) {
    return "StoreAck(messageId: " + messageId + ", success: true, eta: " +
           (estimatedDeliveryTime ? std::to_string(*estimatedDeliveryTime) : std::string("null")) + "ms)";
  }
  return "StoreAck(messageId: " + messageId + ", success: false, error: " + errorMessage.value_or("null") + ")";
}

SendResult SendResult::succeeded(std::string messageId, p2p::PeerId server) {
  SendResult r;
  r.success = true;
  r.server = std::move(server);
  r.messageId = std::move(messageId);
  return r;
}

SendResult SendResult::failure(std::string error) {
  SendResult r;
  r.error = std::move(error);
  return r;
}

std::string SendResult::toString() const {
  if (success) {
    return "SendResult(success: true, direct: false, server: " + (server ? server->toText().substr(0, 12) : "") +
           ", messageId: " + messageId.value_or("") + ")";
  }
  return "SendResult(success: false, error: " + error.value_or("") + ")";
}

}  // namespace qm::relay
