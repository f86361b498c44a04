/*
 * Builds the snippets an owner uses to connect an agent program, and the indented JSON that most
 * of them are written in. Each recipe holds a function that gets the endpoint and token only when
 * a snippet is wanted. The settings recipes build a Value tree and pass it through
 * AgentConnectRecipe::json to writePretty, where jsonEncode does the escaping; "any" and
 * "claude-code" join plain strings instead. The table is made on first use, and any and all hand
 * out references into it.
 */
#include "app/agent/agent_connect_recipe.h"

#include <vector>

#include "platform/value/json.h"

namespace qm::app::agent {

namespace agent_connect_recipe_impl {

// Appends value to out, calling itself for nested maps and lists. The caller has already written
// the indent or the key, so the first line gets none here; depth is the level of the line the
// value starts on. At depth 1, members are indented by four spaces and the closing bracket by two.
void writePretty(std::string& out, const Value& value, int depth) {
  const auto indent = [&](int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); };
  if (value.isMap()) {
    const ValueMap& map = value.asMap();
    if (map.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (const auto& [key, item] : map) {
      // The comma goes before each member but the first, so none is left after the last.
      if (!first) out += ",\n";
      first = false;
      indent(depth + 1);
      // The key is encoded as a JSON text too, so a quote or backslash in it is escaped.
      out += jsonEncode(Value(key));
      out += ": ";
      writePretty(out, item, depth + 1);
    }
    out += "\n";
    indent(depth);
    out += "}";
  } else if (value.isList()) {
    const ValueList& list = value.asList();
    if (list.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    bool first = true;
    for (const Value& item : list) {
      if (!first) out += ",\n";
      first = false;
      indent(depth + 1);
      writePretty(out, item, depth + 1);
    }
    out += "\n";
    indent(depth);
    out += "]";
  } else {
    out += jsonEncode(value);
  }
}

std::string bearer(const std::string& token) { return "Bearer " + token; }

// A settings recipe whose server entry is {urlKey: endpoint, headers}.
AgentConnectRecipe urlRecipe(std::string id, std::string name, std::string urlKey) {
  // urlKey is captured by value because the snippet function is called long after this function
  // has returned. It is the one difference between the entries built here, for example "url" for
  // Cursor and "httpUrl" for Gemini CLI.
  return AgentConnectRecipe{
      std::move(id), std::move(name), false,
      [urlKey](const std::string& endpoint, const std::string& token) {
        return AgentConnectRecipe::json(Value::map(
            {{"mcpServers",
              Value::map({{"quillmoor", Value::map({{urlKey, Value(endpoint)},
                                                    {"headers", Value::map({{"Authorization", Value(bearer(token))}})}})}})}}));
      }};
}

// The order is part of the contract: any() takes the first element, and all() shows the list as it
// is pushed here.
std::vector<AgentConnectRecipe> makeRecipes() {
  std::vector<AgentConnectRecipe> recipes;
  recipes.push_back(AgentConnectRecipe{
      "any", std::nullopt, false, [](const std::string& endpoint, const std::string& token) {
        // The labels are padded so that the values start in the seventeenth
        // column.
        return "Address (URL):  " + endpoint + "\nTransport:      Streamable HTTP\nHeader name:    Authorization\n" +
               "Header value:   " + bearer(token);
      }});
  recipes.push_back(AgentConnectRecipe{
      "claude-code", "Claude Code", true, [](const std::string& endpoint, const std::string& token) {
        return "claude mcp add --transport http quillmoor " + endpoint + " --header \"Authorization: " + bearer(token) + "\"";
      }});
  recipes.push_back(urlRecipe("cursor", "Cursor", "url"));
  // Not a urlRecipe, since this program expects "servers" as the outer key and a "type" beside the
  // address.
  recipes.push_back(AgentConnectRecipe{
      "vscode", "VS Code (Copilot)", false, [](const std::string& endpoint, const std::string& token) {
        return AgentConnectRecipe::json(Value::map(
            {{"servers",
              Value::map({{"quillmoor", Value::map({{"type", Value("http")},
                                                    {"url", Value(endpoint)},
                                                    {"headers", Value::map({{"Authorization", Value(bearer(token))}})}})}})}}));
      }});
  recipes.push_back(urlRecipe("windsurf", "Windsurf", "serverUrl"));
  recipes.push_back(urlRecipe("gemini-cli", "Gemini CLI", "httpUrl"));
  recipes.push_back(AgentConnectRecipe{
      "claude-desktop", "Claude Desktop", false, [](const std::string& endpoint, const std::string& token) {
        // "${QUILLMOOR_AUTH}" is written literally: mcp-remote expands it from
        // "env", so the token stays out of the program's arguments.
        return AgentConnectRecipe::json(Value::map(
            {{"mcpServers",
              Value::map({{"quillmoor",
                           Value::map({{"command", Value("npx")},
                                       {"args", Value::list({Value("-y"), Value(kClaudeDesktopBridgePackage), Value(endpoint),
                                                             Value("--header"), Value("Authorization:${QUILLMOOR_AUTH}")})},
                                       {"env", Value::map({{"QUILLMOOR_AUTH", Value(bearer(token))}})}})}})}}));
      }});
  return recipes;
}

const std::vector<AgentConnectRecipe>& recipeTable() {
  // A local static is initialised once even when threads race for the first call. The vector is
  // not changed afterwards, so references and spans into it stay valid.
  static const std::vector<AgentConnectRecipe> recipes = makeRecipes();
  return recipes;
}

}  // namespace agent_connect_recipe_impl

using agent_connect_recipe_impl::recipeTable;
using agent_connect_recipe_impl::writePretty;

std::string AgentConnectRecipe::json(const Value& value) {
  std::string out;
  writePretty(out, value, 0);
  return out;
}

const AgentConnectRecipe& AgentConnectRecipe::any() { return recipeTable().front(); }

std::span<const AgentConnectRecipe> AgentConnectRecipe::all() { return recipeTable(); }

}  // namespace qm::app::agent
