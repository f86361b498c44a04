/*
 * Fills the welcome flow's localised sentences with numbers, first raising the two leftover counts
 * to the least their sentences take.
 */
#include "app/ui/welcome/model/welcome_texts.h"

#include <algorithm>

#include "app/l10n/app_localizations.h"

namespace qm::ui {

std::string reinstallBodyText(const l10n::Catalogue& catalogue, std::int64_t leftoverCount) {
  // The active identity is taken off: 3 kept gives 2, while 1 and 0 both give 0.
  return l10n::AppLocalizations(catalogue).welcomeBackBody(std::max<std::int64_t>(leftoverCount - 1, 0));
}

std::string startFreshBodyText(const l10n::Catalogue& catalogue, std::int64_t leftoverCount) {
  return l10n::AppLocalizations(catalogue).welcomeStartFreshBody(leftoverCount < 2 ? 1 : leftoverCount);
}

std::string keysGoneText(const l10n::Catalogue& catalogue, std::int64_t count) {
  return l10n::AppLocalizations(catalogue).welcomeKeysGone(count);
}

std::string stepOfText(const l10n::Catalogue& catalogue, int step) {
  return l10n::AppLocalizations(catalogue).welcomeStepOf(step, 2);
}

}  // namespace qm::ui
