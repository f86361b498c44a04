#pragma once

// What the widget tests of this folder share.

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/l10n/locale.h"

namespace qm::ui::testing {

// The formats and words of English.
inline l10n::Formats englishFormats() {
  return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en"));
}

}  // namespace qm::ui::testing
