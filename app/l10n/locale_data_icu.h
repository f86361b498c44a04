#pragma once

// The fixed Xhosa data of locale_data.h as ICU objects, for the formats that
// hand ICU their symbols. Include only where ICU is used already.

#include <unicode/dcfmtsym.h>
#include <unicode/dtfmtsym.h>

namespace qm::l10n {

// Built once, immutable afterwards.
const icu::DecimalFormatSymbols& xhosaDecimalFormatSymbols();
const icu::DateFormatSymbols& xhosaDateFormatSymbols();

}  // namespace qm::l10n
