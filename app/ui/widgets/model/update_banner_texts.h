#pragma once

// The update banner's texts: which notice shows and what it says. An urgent
// notice (the running version has a known problem) names the fixed version
// and its date; an optional one names the new version and, when the running
// version is known, that one too. No notice: no banner.

#include <optional>
#include <string>

#include "app/services/update_check.h"

namespace qm::l10n {
class Formats;
}

namespace qm::ui {

struct UpdateBannerTexts {
  bool required = false;
  std::string title;
  std::string detail;
};

// The release date as the banner writes it: a long date, always with its
// year.
std::string releaseDateLabel(const l10n::Formats& formats, const DateTime& date);

// The banner's texts for `notice` in the language of `formats`, or none when
// there is no notice.
std::optional<UpdateBannerTexts> updateBannerTexts(const l10n::Formats& formats,
                                                   const std::optional<app::UpdateNotice>& notice,
                                                   const std::optional<app::AppVersion>& running);

}  // namespace qm::ui
