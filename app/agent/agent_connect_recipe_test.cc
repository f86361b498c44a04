/*
 * Checks the connect recipes against committed texts and against the sentences shown beside them.
 * The snippets are made with one fixed endpoint and token and compared whole; the JSON ones are
 * also decoded, so that their structure is checked apart from their layout. Several tests pick a
 * recipe by its position in all(), which the first test pins down. Two folders defined by the
 * build supply the expected snippets and the test clients' package.json.
 */
#include "app/agent/agent_connect_recipe.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "app/agent/agent_recipe_text.h"
#include "app/l10n/app_localizations.h"
#include "platform/value/json.h"

namespace qm::app::agent {

// The folder of the committed recipes, and the reference clients' folder: defined by
// the build (qm_path_constants).
extern const char* const kAgentTestdata;
extern const char* const kAgentClientsDir;

namespace agent_connect_recipe_test {

const std::string kEndpoint = "http://127.0.0.1:47321/mcp";
// Holds no character that JSON escapes, so the tests can search for it unchanged in JSON snippets
// too.
const std::string kToken = "qm_agt_7Hq2mZkR9vXc4LpWbN3sTy8F";

// Binary mode keeps line ends as they are in the file, which an exact comparison needs. A file
// that cannot be opened gives an empty string, so callers have to check for that.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The search goes on one character after each hit, so overlapping hits count: "aa" is found twice
// in "aaa".
std::size_t occurrences(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

l10n::Catalogue english() { return l10n::lookupCatalogue(l10n::Locale::parse("en")); }

TEST(AgentConnectRecipeTest, TheSevenRecipesInTheirOrder) {
  const char* ids[] = {"any", "claude-code", "cursor", "vscode", "windsurf", "gemini-cli", "claude-desktop"};
  // Has to hold before the loop, which indexes all() by the length of ids.
  ASSERT_EQ(AgentConnectRecipe::all().size(), std::size(ids));
  for (std::size_t i = 0; i < std::size(ids); ++i) EXPECT_EQ(AgentConnectRecipe::all()[i].id, ids[i]);
  // Compares addresses: any() has to be the table's own first element and not a copy.
  EXPECT_EQ(&AgentConnectRecipe::any(), &AgentConnectRecipe::all()[0]);
  EXPECT_FALSE(AgentConnectRecipe::any().name.has_value());
  for (const auto& recipe : AgentConnectRecipe::all()) {
    EXPECT_EQ(recipe.isCommand, recipe.id == "claude-code") << recipe.id;
  }
}

// Each snippet against its committed text; the token once, after "Bearer ",
// and the same text at every call.
TEST(AgentConnectRecipeTest, SnippetsEqualTheCommittedTexts) {
  for (const auto& recipe : AgentConnectRecipe::all()) {
    // The file is named after the recipe's id, so a new recipe needs a committed text of its own.
    const std::string expected = readFile(std::string(kAgentTestdata) + "/recipes/" + recipe.id + ".txt");
    // Reports a missing file as such, before it would look like a wrong snippet.
    ASSERT_FALSE(expected.empty()) << recipe.id;
    const std::string text = recipe.snippet(kEndpoint, kToken);
    EXPECT_EQ(text, expected) << recipe.id;
    EXPECT_EQ(recipe.snippet(kEndpoint, kToken), text) << recipe.id;
    EXPECT_EQ(occurrences(text, kToken), 1u) << recipe.id;
    EXPECT_EQ(occurrences(text, "Bearer " + kToken), 1u) << recipe.id;
    EXPECT_NE(text.back(), '\n') << recipe.id;
    // The first character tells JSON snippets from the others: the generic one starts with
    // "Address" and the command with "claude".
    if (text.front() == '{') {
      EXPECT_TRUE(jsonDecode(text).isMap()) << recipe.id;
    }
  }
}

// The Claude Desktop recipe keeps the token out of the program's arguments.
TEST(AgentConnectRecipeTest, ClaudeDesktopCarriesTheTokenOnlyInItsEnvironment) {
  // Position 6 is "claude-desktop". The decoded value is kept in a variable because server and
  // args are read from it until the end of the test.
  const Value parsed = jsonDecode(AgentConnectRecipe::all()[6].snippet(kEndpoint, kToken));
  const Value& server = parsed["mcpServers"]["quillmoor"];
  EXPECT_EQ(server["command"].asText(), "npx");
  const ValueList& args = server["args"].asList();
  // The arguments are "-y", the package, the endpoint, "--header" and the header, hence the
  // positions 1 and 4 below.
  ASSERT_EQ(args.size(), 5u);
  EXPECT_EQ(args[1].asText(), kClaudeDesktopBridgePackage);
  EXPECT_EQ(args[4].asText(), "Authorization:${QUILLMOOR_AUTH}");
  for (const Value& arg : args) EXPECT_EQ(arg.asText().find(kToken), std::string::npos) << arg.asText();
  EXPECT_EQ(server["env"]["QUILLMOOR_AUTH"].asText(), "Bearer " + kToken);
}

// Outside text goes in unchanged; JSON escapes only what JSON must.
TEST(AgentConnectRecipeTest, JsonSnippetsEscapeOnlyAsJsonDoes) {
  const std::string endpoint = "http://127.0.0.1:1/m\"cp";
  // Position 2 is "cursor", whose address key is "url". The token passed is tok\en with one
  // backslash; the raw string searched for below has two, which is its escaped form in JSON.
  const std::string text = AgentConnectRecipe::all()[2].snippet(endpoint, "tok\\en");
  EXPECT_EQ(jsonDecode(text)["mcpServers"]["quillmoor"]["url"].asText(), endpoint);
  EXPECT_NE(text.find(R"("Bearer tok\\en")"), std::string::npos) << text;
  EXPECT_EQ(AgentConnectRecipe::json(Value::map({{"a", Value::emptyList()}, {"b", Value::emptyMap()}})),
            "{\n  \"a\": [],\n  \"b\": {}\n}");
}

// The pin of the recipe and the pin of the test clients are one version.
TEST(AgentConnectRecipeTest, TheBridgePinEqualsTheTestClientsPin) {
  const Value package = jsonDecode(readFile(std::string(kAgentClientsDir) + "/package.json"));
  // The dependency has to be an exact version: a range such as "^0.15.1" would give
  // "mcp-remote@^0.15.1" and not match.
  const std::string pinned = "mcp-remote@" + package["dependencies"]["mcp-remote"].asText();
  EXPECT_EQ(pinned, kClaudeDesktopBridgePackage);
}

TEST(AgentConnectRecipeTest, RecipeTexts) {
  struct Case {
    const char* id;
    const char* name;
    const char* where;
    const char* note;  // nullptr: none
  };
  const Case cases[] = {
      {"any", "Any MCP agent", "In your agent's MCP settings, add a server that uses Streamable HTTP with these values.",
       "Most agents that read a JSON file take this shape:\n"
       R"({"mcpServers": {"quillmoor": {"url": "<address>", "headers": {"Authorization": "Bearer <key>"}}}})"},
      {"claude-code", "Claude Code", "Run in a terminal.", nullptr},
      // The files named isolated left to right, a left-to-right mark after
      // each "/".
      {"cursor", "Cursor",
       "Add to \u2066~/\u200e.cursor/\u200emcp.json\u2069 (all projects) or \u2066.cursor/\u200emcp.json\u2069 (one "
       "project).",
       nullptr},
      {"vscode", "VS Code (Copilot)",
       "Add to \u2066.vscode/\u200emcp.json\u2069 in your project, or to your user MCP settings.", nullptr},
      {"windsurf", "Windsurf", "Add to \u2066~/\u200e.codeium/\u200ewindsurf/\u200emcp_config.json\u2069.", nullptr},
      {"gemini-cli", "Gemini CLI", "Add to \u2066~/\u200e.gemini/\u200esettings.json\u2069.", nullptr},
      {"claude-desktop", "Claude Desktop",
       "Add to \u2066claude_desktop_config.json\u2069 (Claude › Settings › Developer › Edit Config), then restart "
       "Claude.",
       "Claude Desktop starts local servers as programs, so this uses the open-source mcp-remote bridge, which needs "
       "Node.js on this computer."},
  };
  const l10n::Catalogue l10n = english();
  ASSERT_EQ(std::size(cases), AgentConnectRecipe::all().size());
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const AgentConnectRecipe& recipe = AgentConnectRecipe::all()[i];
    // Rows and recipes are paired by position, so a recipe that has moved stops the test here and
    // is not compared with another one's texts.
    ASSERT_EQ(recipe.id, c.id);
    EXPECT_EQ(recipeName(l10n, recipe), c.name) << c.id;
    EXPECT_EQ(recipeWhere(l10n, recipe), c.where) << c.id;
    const auto note = recipeNote(l10n, recipe);
    if (c.note == nullptr) {
      EXPECT_FALSE(note.has_value()) << c.id;
    } else {
      // A missing note is compared as an empty text and fails, without reading an empty optional.
      EXPECT_EQ(note.value_or(""), c.note) << c.id;
    }
  }
  // An id without a place of its own reads as the generic one.
  AgentConnectRecipe other{"other", std::nullopt, false, {}};
  // The made-up recipe has an empty snippet function, and calling that would throw; only its id
  // and name are used here.
  EXPECT_EQ(recipeWhere(l10n, other), cases[0].where);
  EXPECT_EQ(recipeName(l10n, other), "Any MCP agent");
}

}  // namespace agent_connect_recipe_test
}  // namespace qm::app::agent
