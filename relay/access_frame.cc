#include "relay/access_frame.h"

#include "platform/value/json.h"

namespace qm::relay {

namespace {

crypto::Bytes accessBytes(const Value& json) {
  const std::string text = jsonEncode(json);
  return crypto::Bytes(text.begin(), text.end());
}

Value accessIds(const std::vector<std::string>& ids) {
  ValueList list;
  for (const std::string& id : ids) list.emplace_back(id);
  return Value(std::move(list));
}

Value accessOptionalText(const std::optional<std::string>& t) { return t ? Value(*t) : Value(); }
Value accessOptionalInt(const std::optional<std::int64_t>& n) { return n ? Value(*n) : Value(); }

std::uint32_t accessLength(crypto::ByteView b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) | (std::uint32_t{b[at + 2]} << 8) |
         std::uint32_t{b[at + 3]};
}

void accessPutLength(crypto::Bytes& out, std::size_t n) {
  const std::uint8_t length[4] = {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                                  static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)};
  out.insert(out.end(), length, length + 4);
}

std::optional<std::int64_t> accessCount(const Value& json, std::string_view key) {
  const Value* v = json.get(key);
  if (v == nullptr || v->isNull()) return std::nullopt;
  if (!v->isInt()) throw FormatError("\"" + std::string(key) + "\" must be an integer");
  return v->asInt();
}

std::optional<std::string> accessError(const Value& json) {
  const Value* v = json.get("errorMessage");
  if (v == nullptr || v->isNull()) return std::nullopt;
  if (!v->isText()) throw FormatError("\"errorMessage\" must be text");
  return v->asText();
}

std::string_view accessText(crypto::ByteView bytes) {
  return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

}  // namespace

Value RetrieveMessagesRequest::toJson() const {
  ValueMapBuilder m;
  m.set("operationType", Value("retrieve"))
      .set("peerId", Value(owner.toText()))
      .set("folderPath", accessOptionalText(folderPath))
      .set("fromSequence", accessOptionalInt(fromSequence))
      .set("maxMessages", accessOptionalInt(maxMessages))
      .set("minPriority", Value());
  return std::move(m).buildValue();
}

Value MarkDeliveredRequest::toJson() const {
  ValueMapBuilder m;
  m.set("operationType", Value("markDelivered")).set("messageIds", accessIds(messageIds));
  if (folderPath) m.set("folderPath", Value(*folderPath));
  return std::move(m).buildValue();
}

Value DeleteMessagesRequest::toJson() const {
  ValueMapBuilder m;
  m.set("operationType", Value("deleteMessages")).set("messageIds", accessIds(messageIds));
  return std::move(m).buildValue();
}

Value ExpungeRequest::toJson() const {
  ValueMapBuilder m;
  m.set("operationType", Value("expunge")).set("peerId", Value(owner.toText()));
  if (folderPath) m.set("folderPath", Value(*folderPath));
  return std::move(m).buildValue();
}

std::string RetrieveMessagesResponse::toString() const {
  return "RetrieveMessagesResponse(count: " + std::to_string(messages.size()) +
         ", hasMore: " + (hasMore ? "true" : "false") + ")";
}

std::string RetrieveRefusedException::toString() const {
  return "RetrieveRefusedException(" + (status_ ? std::to_string(*status_) : std::string("-")) + "): " + error_;
}

Value MarkDeliveredAck::toJson() const {
  ValueMapBuilder m;
  m.set("success", Value(success)).set("updatedCount", Value(updatedCount));
  if (errorMessage) m.set("errorMessage", Value(*errorMessage));
  return std::move(m).buildValue();
}

MarkDeliveredAck MarkDeliveredAck::fromJson(const Value& json) {
  if (!json.isMap()) throw FormatError("an acknowledgement must be a JSON object");
  MarkDeliveredAckFields ack;
  if (const Value* s = json.get("success"); s != nullptr && !s->isNull()) {
    if (!s->isBool()) throw FormatError("\"success\" must be a boolean");
    ack.success = s->asBool();
  }
  ack.updatedCount = accessCount(json, "updatedCount").value_or(0);
  ack.errorMessage = accessError(json);
  return MarkDeliveredAck(std::move(ack));
}

Value DeletedCountFields::toJson() const {
  ValueMapBuilder m;
  m.set("success", Value(success)).set("deletedCount", Value(deletedCount));
  if (errorMessage) m.set("errorMessage", Value(*errorMessage));
  return std::move(m).buildValue();
}

DeletedCountFields DeletedCountFields::fromJson(const Value& json) {
  if (!json.isMap()) throw FormatError("an acknowledgement must be a JSON object");
  const Value* s = json.get("success");
  if (s == nullptr || !s->isBool()) throw FormatError("\"success\" is required and must be a boolean");
  DeletedCountFields ack;
  ack.success = s->asBool();
  ack.deletedCount = accessCount(json, "deletedCount").value_or(0);
  ack.errorMessage = accessError(json);
  return ack;
}

crypto::Bytes AccessFrame::encodeRetrieve(const RetrieveMessagesRequest& request) {
  return accessBytes(request.toJson());
}

crypto::Bytes AccessFrame::encodeClaim(const p2p::PeerId& owner, const std::string& folderPath) {
  ValueMapBuilder m;
  m.set("operationType", Value("claim")).set("peerId", Value(owner.toText())).set("folderPath", Value(folderPath));
  return accessBytes(std::move(m).buildValue());
}

crypto::Bytes AccessFrame::encodeMarkDelivered(const MarkDeliveredRequest& request) {
  return accessBytes(request.toJson());
}

crypto::Bytes AccessFrame::encodeDelete(const DeleteMessagesRequest& request) { return accessBytes(request.toJson()); }

crypto::Bytes AccessFrame::encodeExpunge(const ExpungeRequest& request) { return accessBytes(request.toJson()); }

RetrieveMessagesResponse AccessFrame::decodeRetrieveResponse(crypto::ByteView body) {
  if (!body.empty() && body[0] == '{') {
    std::optional<Value> refusal;
    try {
      Value parsed = jsonDecode(accessText(body));
      if (parsed.isMap()) refusal = std::move(parsed);
    } catch (const std::exception&) {
      // Not an object after all: read as the binary form below.
    }
    if (refusal) {
      const Value* error = refusal->get("error");
      const Value* status = refusal->get("status");
      throw RetrieveRefusedException(error != nullptr && error->isText() ? error->asText() : "retrieve refused",
                                     status != nullptr && status->isInt() ? std::optional(status->asInt())
                                                                          : std::nullopt);
    }
  }
  // Lengths are compared with what remains, in 64 bits: a length can never
  // carry the reader past the end.
  std::size_t pos = 0;
  auto take = [&](const char* what) {
    if (body.size() - pos < 4) throw FormatError(std::string("retrieve answer cut short before the ") + what + " length");
    const std::uint64_t length = accessLength(body, pos);
    pos += 4;
    if (length > body.size() - pos) {
      throw FormatError(std::string("retrieve answer: the ") + what + " length " + std::to_string(length) +
                        " runs past the " + std::to_string(body.size() - pos) + " bytes left");
    }
    const crypto::ByteView part = body.subspan(pos, static_cast<std::size_t>(length));
    pos += static_cast<std::size_t>(length);
    return part;
  };
  const Value header = jsonDecode(accessText(take("header")));
  if (!header.isMap()) throw FormatError("retrieve answer header is not a JSON object");
  const Value* hasMore = header.get("hasMore");
  const Value* count = header.get("messageCount");
  if (hasMore == nullptr || !hasMore->isBool()) throw FormatError("retrieve answer header lacks \"hasMore\"");
  if (count == nullptr || !count->isInt() || count->asInt() < 0) {
    throw FormatError("retrieve answer header lacks \"messageCount\"");
  }
  RetrieveMessagesResponse response;
  response.hasMore = hasMore->asBool();
  for (std::int64_t i = 0; i < count->asInt(); ++i) {
    response.messages.push_back(SFMessage::fromJson(jsonDecode(accessText(take("record")))));
  }
  return response;
}

crypto::Bytes AccessFrame::encodeRetrieveResponse(const std::vector<SFMessage>& messages, bool hasMore) {
  ValueMapBuilder header;
  header.set("hasMore", Value(hasMore)).set("messageCount", Value(static_cast<std::int64_t>(messages.size())));
  const std::string headerText = jsonEncode(std::move(header).buildValue());
  crypto::Bytes out;
  accessPutLength(out, headerText.size());
  out.insert(out.end(), headerText.begin(), headerText.end());
  for (const SFMessage& m : messages) {
    const std::string record = jsonEncode(m.toJson());
    accessPutLength(out, record.size());
    out.insert(out.end(), record.begin(), record.end());
  }
  return out;
}

}  // namespace qm::relay
