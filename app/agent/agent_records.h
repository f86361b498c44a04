#pragma once

// The records of agent access: a client's access level, the owner's record
// of a client, the view of it that the endpoint and the tools work with, and
// one tool's answer.

#include <optional>
#include <string>
#include <string_view>

#include "platform/log/datetime.h"
#include "platform/value/value.h"

namespace qm::app::agent {

// What an agent client may do; stored by name.
enum class AgentAccess { read, prepare, pay };

// "read", "prepare" or "pay".
std::string_view agentAccessName(AgentAccess access);
// The level whose stored name is exactly the text; any other text, and none,
// give read.
AgentAccess agentAccessByName(std::optional<std::string_view> name);

// The immutable view of a client, copied when a request is authenticated: a
// change of access made while a call runs does not reach that call.
struct AgentClient {
  std::string id;
  std::string name;
  AgentAccess access = AgentAccess::read;
  bool operator==(const AgentClient&) const = default;
};

// One agent client known to the owner.
struct AgentClientRecord {
  std::string id;    // 11 characters, never changes
  std::string name;  // trimmed, never empty
  AgentAccess access = AgentAccess::read;
  DateTime createdAt;                  // local
  std::optional<DateTime> lastSeen;    // local
  std::optional<std::string> reportedName;

  AgentClient client() const { return AgentClient{id, name, access}; }

  // Keys "id", "name", "access", "createdAt", then "lastSeen" and
  // "reportedName" when present; times as local ISO 8601 without zone.
  Value toJson() const;
  // Throws TypeError or FormatError for a record that breaks the reading
  // rules (missing or mistyped keys, a date that does not parse). Without
  // "access" (or with null) the older boolean "canPay" decides.
  static AgentClientRecord fromJson(const Value& json);
  bool operator==(const AgentClientRecord&) const = default;
};

// The answer of one agent tool.
struct AgentToolResult {
  std::string text;
  std::optional<Value> structured;  // a map
  bool isError = false;
};

}  // namespace qm::app::agent
