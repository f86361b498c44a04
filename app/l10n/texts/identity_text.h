#pragma once

// The steps, problems and results of deleting an identity.

#include <string>

#include "app/l10n/catalogue.h"
#include "app/services/identity_deletion_steps.h"

namespace qm::l10n {

std::string nukeStepText(const Catalogue& l10n, app::NukeStep step);
// A problem's line; the detail is written as it is, even when empty.
std::string nukeProblemText(const Catalogue& l10n, const app::NukeProblem& problem);
std::string nukeDoneText(const Catalogue& l10n, const app::NukeDoneStep& done);

}  // namespace qm::l10n
