#pragma once

// The catalogue's words for the connection recipes: a recipe's shown name,
// where its text goes, and the note under it.

#include <optional>
#include <string>

#include "app/agent/agent_connect_recipe.h"
#include "app/l10n/catalogue.h"

namespace qm::app::agent {

// The recipe's name, or `agentRecipeAny` ("Any MCP agent") when it has none.
std::string recipeName(const l10n::Catalogue& l10n, const AgentConnectRecipe& recipe);
// Where the recipe's text goes, by id, each settings file it names isolated
// left to right (l10n::filePathsInText); `agentRecipeWhereAny` for an id
// without a place of its own.
std::string recipeWhere(const l10n::Catalogue& l10n, const AgentConnectRecipe& recipe);
// The note of "any" (the shape most JSON settings take) and of
// "claude-desktop" (why it needs Node.js); none for the others.
std::optional<std::string> recipeNote(const l10n::Catalogue& l10n, const AgentConnectRecipe& recipe);

}  // namespace qm::app::agent
