/*
 * Converts an offline payment message to JSON and bytes and back. Writing goes from toBytes
 * through toJson to the encoder; reading goes from fromBytes through the decoder to fromJson,
 * which checks the version and then each field. Any failure is thrown, so a caller never receives
 * a partly filled message.
 */
#include "app/models/offline_payment_message.h"

#include "platform/log/errors.h"
#include "platform/value/json.h"

namespace qm::app {

namespace {

// A missing or null version gives 1, which fromJson then refuses. A text such as "2" is not
// converted; it is a TypeError.
std::int64_t offlineMessageVersionOf(const Value& json) {
  const Value* v = json.get("version");
  if (v == nullptr || v->isNull()) return 1;
  if (!v->isInt()) throw TypeError("expected int for \"version\", got " + std::string(v->kindName()));
  return v->asInt();
}

// A derivation map copied member by member, every value a text.
Value offlineMessageDerivation(const Value& item) {
  if (!item.isMap()) {
    throw TypeError("expected map in \"type42Derivations\", got " + std::string(item.kindName()));
  }
  ValueMapBuilder b;
  b.reserve(item.size());
  for (const auto& [key, value] : item.asMap()) {
    if (!value.isText()) {
      throw TypeError("expected text for \"" + key + "\" in \"type42Derivations\", got " +
                      std::string(value.kindName()));
    }
    b.set(key, value);
  }
  return std::move(b).buildValue();
}

}  // namespace

Value OfflinePaymentMessage::toJson() const {
  ValueList derivations(type42Derivations.begin(), type42Derivations.end());
  ValueMapBuilder b;
  // Nine is the largest number of members: eight that are always written, plus the description.
  b.reserve(9);
  b.set("paymentId", paymentId)
      .set("senderPeerId", senderPeerId)
      .set("beefHex", beefHex)
      .set("txid", txid)
      .set("type42Derivations", Value(std::move(derivations)))
      .set("amountSats", amountSats);
  // Without a note the key is left out, not written as null. An empty note is still a note and is
  // written.
  if (description) b.set("description", *description);
  // Writes the constant and not the version field, so a changed field cannot alter the output.
  b.set("timestamp", timestamp).set("version", kVersion);
  return std::move(b).buildValue();
}

OfflinePaymentMessage OfflinePaymentMessage::fromJson(const Value& json) {
  std::int64_t version = offlineMessageVersionOf(json);
  // Must come before the field reads: a map holding only version 1 then reports its version and
  // not a missing paymentId.
  if (version != kVersion) throw FormatError("unsupported offline payment version " + std::to_string(version));
  OfflinePaymentMessage m;
  m.paymentId = json.requireText("paymentId");
  m.senderPeerId = json.requireText("senderPeerId");
  m.beefHex = json.requireText("beefHex");
  m.txid = json.requireText("txid");
  for (const auto& item : json.requireList("type42Derivations")) {
    m.type42Derivations.push_back(offlineMessageDerivation(item));
  }
  m.amountSats = json.requireInt("amountSats");
  m.description = json.optionalText("description");
  m.timestamp = json.requireInt("timestamp");
  m.version = kVersion;
  return m;
}

Bytes OfflinePaymentMessage::toBytes() const {
  std::string text = jsonEncode(toJson());
  return Bytes(text.begin(), text.end());
}

OfflinePaymentMessage OfflinePaymentMessage::fromBytes(const Bytes& bytes) {
  return fromJson(jsonDecode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
}

}  // namespace qm::app
