#pragma once

// `AgentConnectRecipe`: how one kind of agent program is told the endpoint
// address and an agent's access token: the exact text the owner pastes into
// its settings or runs in a terminal. Immutable values; the seven recipes are
// made once, on first use, and live for the process. The address and the
// token go into a snippet unchanged (JSON snippets escape them as JSON does);
// the token stands in each snippet exactly once, after "Bearer ".

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "platform/value/value.h"

namespace qm::app::agent {

// The bridge the Claude Desktop settings recipe runs with npx: package and
// version pinned, so the owner's computer runs the release this program was
// tested with and not whatever the registry serves that day.
inline constexpr std::string_view kClaudeDesktopBridgePackage = "mcp-remote@0.15.1";

struct AgentConnectRecipe {
  std::string id;
  // The agent's shown name; none for the generic recipe.
  std::optional<std::string> name;
  // True when the snippet is a command for a terminal (only "claude-code").
  bool isCommand = false;
  std::function<std::string(const std::string& endpoint, const std::string& token)> snippet;

  // The generic recipe ("any").
  static const AgentConnectRecipe& any();
  // "any", "claude-code", "cursor", "vscode", "windsurf", "gemini-cli",
  // "claude-desktop", in this order.
  static std::span<const AgentConnectRecipe> all();

  // JSON with two spaces of indent per level, every member and element on a
  // line of its own, ": " between key and value, members in their order, no
  // line feed at the end. Empty maps and lists are written "{}" and "[]".
  // The bundle's manifest is written the same way.
  static std::string json(const Value& value);
};

}  // namespace qm::app::agent
