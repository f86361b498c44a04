#pragma once

// What the shell shows after a release check: the dialog's title, its one
// sentence and its buttons. An error of the check is told first; otherwise
// the latest release is named, or the newer one with its release date, each
// with the running version when it is known. "Get it" is offered only when
// a newer release exists, and opens its page only when that is a web
// address (http or https).

#include <optional>
#include <string>

#include "app/models/app_error.h"
#include "app/services/update_check.h"

namespace qm::l10n {
class Formats;
}

namespace qm::ui {

// The state of the update check once a check has ended.
struct UpdateOutcome {
  std::optional<app::ReleaseManifest> manifest;
  std::optional<app::AppVersion> running;
  std::optional<app::AppError> error;
  bool updateAvailable = false;
};

struct UpdateDialogTexts {
  std::string title;
  std::string message;
  // "Get it", when a newer release is available.
  std::optional<std::string> getIt;
  std::string close;
  // The page "Get it" opens; none when the manifest's address is not a web
  // address.
  std::optional<std::string> releasePage;
};

UpdateDialogTexts updateDialogTexts(const l10n::Formats& formats, const UpdateOutcome& outcome);

}  // namespace qm::ui
