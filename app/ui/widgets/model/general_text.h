#pragma once

// The guided tour's texts: the callout's title for a stage and the
// callout's text for a mark, in the catalogue's language. Texts that name
// the control's label read the label from the same catalogue.

#include <string>

#include "app/l10n/catalogue.h"
#include "app/ui/widgets/model/guided_tour.h"

namespace qm::l10n {

std::string tourStepTitle(const Catalogue& l10n, ui::TourStage stage);
std::string tourMarkText(const Catalogue& l10n, ui::TourMark mark);

}  // namespace qm::l10n
