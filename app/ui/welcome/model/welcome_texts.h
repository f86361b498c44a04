#pragma once

// The welcome flow's texts that depend on numbers: the reinstall step's body
// (the identities kept besides the active one), the start-fresh body (how
// many identities go), the welcome step's word of the wallets stored whose
// keys are gone, and the top bar's "{step} of {total}".

#include <cstdint>
#include <string>

#include "app/l10n/catalogue.h"

namespace qm::ui {

// The body for leftoverCount − 1 other identities, never below 0.
std::string reinstallBodyText(const l10n::Catalogue& l10n, std::int64_t leftoverCount);
// The body for leftoverCount identities, or for one when fewer than 2.
std::string startFreshBodyText(const l10n::Catalogue& l10n, std::int64_t leftoverCount);
// What the welcome step says of `count` wallets stored on this device whose
// keys are no longer in its secure storage, leading to the restore.
std::string keysGoneText(const l10n::Catalogue& l10n, std::int64_t count);
// "{step} of 2".
std::string stepOfText(const l10n::Catalogue& l10n, int step);

}  // namespace qm::ui
