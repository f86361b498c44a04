/*
 * Chooses the banner's sentences from the notice's urgency and, for an optional update, from
 * whether the running version is known. Both branches share one version label and one date label,
 * prepared before the choice.
 */
#include "app/ui/widgets/model/update_banner_texts.h"

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"

namespace qm::ui {

std::string releaseDateLabel(const l10n::Formats& formats, const DateTime& date) {
  return formats.longDate(date, std::nullopt, /*withYear=*/true);
}

std::optional<UpdateBannerTexts> updateBannerTexts(const l10n::Formats& formats,
                                                   const std::optional<app::UpdateNotice>& notice,
                                                   const std::optional<app::AppVersion>& running) {
  if (!notice) return std::nullopt;
  const l10n::AppLocalizations l10n(formats.words());
  // Passed through `ltr` before it enters a sentence, as the running version's label is below.
  const std::string version = formats.ltr(notice->manifest.version.label());
  const std::string date = releaseDateLabel(formats, notice->manifest.releaseDate);
  UpdateBannerTexts texts;
  texts.required = notice->required;
  if (notice->required) {
    texts.title = l10n.updateUrgentTitle();
    texts.detail = l10n.updateUrgentDetail(version, date);
  } else {
    texts.title = l10n.updateAvailableTitle(version);
    // `running` matters only here; an urgent notice reads the same with or without it.
    texts.detail = running ? l10n.updateAvailableDetail(date, formats.ltr(running->label()))
                           : l10n.updateAvailableDetailOlder(date);
  }
  return texts;
}

}  // namespace qm::ui
