/*
 * Converts agent client records to and from their stored JSON form, with access levels going
 * through the name functions and times through the local-time helpers. Reading is strict about
 * required keys, yet an access name it does not know lowers the client to read.
 */
#include "app/agent/agent_records.h"

#include "platform/log/errors.h"

namespace qm::app::agent {

std::string_view agentAccessName(AgentAccess access) {
  switch (access) {
    case AgentAccess::read: return "read";
    case AgentAccess::prepare: return "prepare";
    case AgentAccess::pay: return "pay";
  }
  // Reached only by a value outside the enumerators, which then gets the lowest level.
  return "read";
}

AgentAccess agentAccessByName(std::optional<std::string_view> name) {
  // An empty optional equals no text, so a missing name falls through to read.
  if (name == "prepare") return AgentAccess::prepare;
  if (name == "pay") return AgentAccess::pay;
  return AgentAccess::read;
}

namespace {

// A local time without zone; a stored zone is converted to local time.
DateTime localOf(const std::string& text) { return DateTime::parse(text).toLocal(); }

std::string localText(const DateTime& t) { return t.toLocal().toIso8601String(); }

}  // namespace

Value AgentClientRecord::toJson() const {
  ValueMapBuilder b;
  b.set("id", id);
  b.set("name", name);
  b.set("access", std::string(agentAccessName(access)));
  b.set("createdAt", localText(createdAt));
  if (lastSeen) b.set("lastSeen", localText(*lastSeen));
  if (reportedName) b.set("reportedName", *reportedName);
  return std::move(b).buildValue();
}

AgentClientRecord AgentClientRecord::fromJson(const Value& json) {
  AgentClientRecord r;
  r.id = json.requireText("id");
  r.name = json.requireText("name");
  r.createdAt = localOf(json.requireText("createdAt"));
  const Value* access = json.get("access");
  if (access == nullptr || access->isNull()) {
    // The older flag knows two levels: true gives pay, false or missing gives read, and prepare
    // never comes from it.
    r.access = json.optionalBool("canPay").value_or(false) ? AgentAccess::pay : AgentAccess::read;
  } else {
    r.access = agentAccessByName(json.requireText("access"));
  }
  if (auto seen = json.optionalText("lastSeen")) r.lastSeen = localOf(*seen);
  r.reportedName = json.optionalText("reportedName");
  return r;
}

}  // namespace qm::app::agent
