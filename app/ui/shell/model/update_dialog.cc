/*
 * Turns the outcome of a release check into the update dialog's ready texts, choosing the message
 * and the download offer separately.
 */
#include "app/ui/shell/model/update_dialog.h"

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/l10n/formats.h"
#include "app/ui/core/address_opener.h"
#include "app/ui/widgets/model/update_banner_texts.h"

namespace qm::ui {

UpdateDialogTexts updateDialogTexts(const l10n::Formats& formats, const UpdateOutcome& outcome) {
  const l10n::AppLocalizations t(formats.words());
  UpdateDialogTexts texts;
  texts.title = t.desktopUpdateTitle();
  texts.close = t.commonClose();
  // The flag alone is not enough: the manifest is dereferenced wherever this is true, so both must
  // hold.
  const bool newer = outcome.manifest.has_value() && outcome.updateAvailable;
  if (outcome.error) {
    texts.message = l10n::appErrorText(formats.words(), *outcome.error);
  } else if (!newer) {
    texts.message = outcome.running ? t.desktopUpdateLatest(outcome.running->label()) : t.desktopUpdateLatestNoInstalled();
  } else {
    const std::string version = outcome.manifest->version.label();
    const std::string date = releaseDateLabel(formats, outcome.manifest->releaseDate);
    texts.message = outcome.running ? t.desktopUpdateAvailable(version, date, outcome.running->label())
                                    : t.desktopUpdateAvailableNoInstalled(version, date);
  }
  // Tested apart from the message, so an outcome with both an error and a newer release shows the
  // error and still offers the button.
  if (newer) {
    texts.getIt = t.desktopUpdateGetIt();
    const std::string scheme = AddressOpener::schemeOf(outcome.manifest->pageUrl);
    if (scheme == "http" || scheme == "https") texts.releasePage = outcome.manifest->pageUrl;
  }
  return texts;
}

}  // namespace qm::ui
