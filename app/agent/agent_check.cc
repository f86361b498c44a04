#include "app/agent/agent_check.h"

#include "platform/log/errors.h"
#include "platform/value/json.h"

namespace qm::app::agent {

namespace {

Value reasonJson(const SpendReason& r) {
  return Value::map({{"rule", std::string(wallet::enumName(r.rule))}, {"limit", r.limit}, {"spent", r.spent}});
}

// Thrown inside parse for a value of the wrong type: the whole record is
// none.
struct WrongType {};

std::optional<std::int64_t> intOf(const Value& doc, std::string_view key) {
  const Value* v = doc.get(key);
  if (v == nullptr || v->isNull()) return std::nullopt;
  if (!v->isInt()) throw WrongType{};
  return v->asInt();
}

std::optional<SpendReason> reasonOf(const Value& doc, std::string_view key) {
  const Value* v = doc.get(key);
  if (v == nullptr || !v->isMap()) return std::nullopt;
  const Value* rule = v->get("rule");
  if (rule == nullptr || !rule->isText()) return std::nullopt;
  auto parsed = wallet::enumByName<SpendRule>(rule->asText());
  if (!parsed) return std::nullopt;
  SpendReason r;
  r.rule = *parsed;
  r.limit = intOf(*v, "limit").value_or(0);
  r.spent = intOf(*v, "spent").value_or(0);
  return r;
}

}  // namespace

Value AgentCheck::toJson() const {
  ValueMapBuilder b;
  b.set("kind", std::string(wallet::enumName(kind)));
  if (draft) b.set("draft", true);
  if (access) b.set("access", std::string(agentAccessName(*access)));
  if (payee) b.set("payee", std::string(wallet::enumName(*payee)));
  if (name) b.set("name", *name);
  if (mismatch) {
    b.set("mismatch", Value::map({{"theirs", mismatch->theirs}, {"ours", mismatch->ours}, {"code", mismatch->isCode}}));
  }
  if (why) b.set("why", reasonJson(*why));
  if (then) b.set("then", reasonJson(*then));
  if (asked) b.set("asked", *asked);
  if (offered) b.set("offered", *offered);
  if (day) b.set("day", *day);
  if (dayLimit) b.set("dayLimit", *dayLimit);
  if (singleLimit) b.set("singleLimit", *singleLimit);
  if (at) b.set("at", at->toUtc().toIso8601String());
  return std::move(b).buildValue();
}

std::string AgentCheck::encode() const { return jsonEncode(toJson()); }

std::optional<AgentCheck> AgentCheck::parse(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  try {
    const Value doc = jsonDecode(*text);
    if (!doc.isMap()) return std::nullopt;
    const Value& kindValue = doc["kind"];
    if (!kindValue.isText()) return std::nullopt;
    auto kind = wallet::enumByName<AgentCheckKind>(kindValue.asText());
    if (!kind) return std::nullopt;
    AgentCheck c;
    c.kind = *kind;
    c.draft = doc["draft"] == Value(true);
    if (const Value& a = doc["access"]; a.isText() && (a.asText() == "read" || a.asText() == "prepare" || a.asText() == "pay")) {
      c.access = agentAccessByName(a.asText());
    }
    if (const Value& p = doc["payee"]; p.isText()) c.payee = wallet::enumByName<PayeeProblem>(p.asText());
    if (const Value* n = doc.get("name"); n != nullptr && !n->isNull()) {
      if (!n->isText()) throw WrongType{};
      c.name = n->asText();
    }
    if (const Value* m = doc.get("mismatch"); m != nullptr && !m->isNull()) {
      if (!m->isMap() || !(*m)["theirs"].isText() || !(*m)["ours"].isText()) throw WrongType{};
      c.mismatch = NetworkMismatch{PaymentKeyText::networkName((*m)["theirs"].asText()),
                                   PaymentKeyText::networkName((*m)["ours"].asText()),
                                   (*m)["code"] == Value(true)};
    }
    c.why = reasonOf(doc, "why");
    c.then = reasonOf(doc, "then");
    c.asked = intOf(doc, "asked");
    c.offered = intOf(doc, "offered");
    c.day = intOf(doc, "day");
    c.dayLimit = intOf(doc, "dayLimit");
    c.singleLimit = intOf(doc, "singleLimit");
    if (const Value* at = doc.get("at"); at != nullptr && !at->isNull()) {
      if (!at->isText()) throw WrongType{};
      if (auto parsed = DateTime::tryParse(at->asText())) c.at = parsed->toLocal();
    }
    return c;
  } catch (const WrongType&) {
    return std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

AgentCheck AgentCheck::answered(AgentCheckKind newKind, std::optional<DateTime> when,
                                std::optional<SpendReason> after) const {
  AgentCheck c;
  c.kind = newKind;
  c.why = why;
  c.at = newKind == AgentCheckKind::noAnswer ? std::nullopt : when;
  c.then = std::move(after);
  return c;
}

}  // namespace qm::app::agent
