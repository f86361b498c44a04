/*
 * Turns a payee into compact JSON text and back, and words it in English for agents to read.
 * Encoding writes the fields as they stand, while parsing is strict: one bad field rejects the
 * whole text, so a caller gets a complete payee or none. Names and details are built from the
 * fields on each call, with ids shortened by character so that a cut never splits a UTF-8
 * sequence.
 */
#include "app/agent/agent_payee.h"

#include "app/models/peer_id_short.h"
#include "app/services/shared_text.h"
#include "platform/crypto/utf8.h"
#include "platform/value/json.h"
#include "platform/value/value.h"

namespace qm::app::agent {

namespace {

constexpr const char* kEllipsis = "\xE2\x80\xA6";

// Characters, not bytes: ids are ASCII, but a stored one may not be.
std::u32string charsOf(const std::string& s) {
  // Bytes that do not decode as UTF-8 count as one character each, so callers still get a length
  // and a tail.
  auto points = crypto::utf8CodePoints(s);
  return points ? *points : std::u32string(s.begin(), s.end());
}

std::string utf8Of(std::u32string_view points) {
  std::string out;
  for (char32_t c : points) SharedText::appendUtf8(out, c);
  return out;
}

}  // namespace

std::string AgentPayee::encode() const {
  ValueMapBuilder b;
  b.set("kind", std::string(wallet::enumName(kind)));
  b.set("id", id);
  if (contact) b.set("contact", *contact);
  if (wallet) b.set("wallet", *wallet);
  return jsonEncode(std::move(b).buildValue());
}

std::optional<AgentPayee> AgentPayee::parse(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  Value doc;
  try {
    doc = jsonDecode(*text);
  } catch (const std::exception&) {
    return std::nullopt;
  }
  if (!doc.isMap()) return std::nullopt;
  const Value& kind = doc["kind"];
  if (!kind.isText()) return std::nullopt;
  auto k = wallet::enumByName<AgentPayeeKind>(kind.asText());
  if (!k) return std::nullopt;
  const Value& id = doc["id"];
  if (!id.isText() || charsOf(id.asText()).size() < 6) return std::nullopt;
  AgentPayee p;
  p.kind = *k;
  p.id = id.asText();
  // A missing key leaves its field empty, which is how encode writes an absent value.
  for (const auto& [key, field] : {std::pair{"contact", &p.contact}, std::pair{"wallet", &p.wallet}}) {
    if (const Value* v = doc.get(key)) {
      if (!v->isText()) return std::nullopt;
      *field = v->asText();
    }
  }
  return p;
}

std::string AgentPayee::shortId() const {
  const std::u32string chars = charsOf(id);
  const std::u32string_view view(chars);
  // The size test keeps the unsigned subtraction from wrapping on an id under 6 characters, which
  // then shows whole. A 66-character key gives its characters from 60 on.
  const std::u32string_view tail = view.substr(view.size() >= 6 ? view.size() - 6 : 0);
  if (kind == AgentPayeeKind::paymentKey) return utf8Of(view.substr(0, 8)) + kEllipsis + utf8Of(tail);
  // A peer by the end its name and its short id on the screens end in.
  return kEllipsis + std::string(peerIdTail(id));
}

std::string AgentPayee::englishName() const {
  if (contact) return *contact;
  if (kind == AgentPayeeKind::paymentKey) return "BRC-100 key " + shortId();
  return "peer " + shortId();
}

std::string AgentPayee::englishDetail() const {
  switch (kind) {
    case AgentPayeeKind::contact: return "In your contacts";
    case AgentPayeeKind::link: return wallet ? "Into \"" + *wallet + "\"" : "Quillmoor code";
    case AgentPayeeKind::paymentKey: return "BRC-100 payment key, paid over ViruDuz";
  }
  return {};
}

}  // namespace qm::app::agent
