/*
 * Turns a connection recipe into the localized strings shown for it, wrapping the caller's
 * catalogue anew on each call and keeping no state. The recipe's own name comes before the
 * catalogue's, while place and note are chosen by exact, case-sensitive match on its id.
 */
#include "app/agent/agent_recipe_text.h"

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"

namespace qm::app::agent {

namespace agent_recipe_text_impl {

l10n::AppLocalizations words(const l10n::Catalogue& l10n) { return l10n::AppLocalizations(l10n); }

}  // namespace agent_recipe_text_impl

using agent_recipe_text_impl::words;

std::string recipeName(const l10n::Catalogue& l10n, const AgentConnectRecipe& recipe) {
  // A name that is present but empty is returned as it is; only an absent one falls back.
  return recipe.name ? *recipe.name : words(l10n).agentRecipeAny();
}

std::string recipeWhere(const l10n::Catalogue& l10n, const AgentConnectRecipe& recipe) {
  const auto w = words(l10n);
  const std::string& id = recipe.id;
  // The settings files they name read left to right in every language, as
  // every file's path does.
  if (id == "claude-code") return w.agentRecipeWhereClaudeCode();
  if (id == "cursor") return l10n::filePathsInText(w.agentRecipeWhereCursor());
  if (id == "vscode") return l10n::filePathsInText(w.agentRecipeWhereVscode());
  if (id == "windsurf") return l10n::filePathsInText(w.agentRecipeWhereWindsurf());
  if (id == "gemini-cli") return l10n::filePathsInText(w.agentRecipeWhereGeminiCli());
  if (id == "claude-desktop") return l10n::filePathsInText(w.agentRecipeWhereClaudeDesktop());
  // The id "any" also ends here, so a recipe with its own place needs a branch above.
  return w.agentRecipeWhereAny();
}

std::optional<std::string> recipeNote(const l10n::Catalogue& l10n, const AgentConnectRecipe& recipe) {
  const auto w = words(l10n);
  if (recipe.id == "any") return w.agentRecipeNoteAny();
  if (recipe.id == "claude-desktop") return w.agentRecipeNoteClaudeDesktop();
  return std::nullopt;
}

}  // namespace qm::app::agent
