#include "app/ui/settings/model/update_settings_screen.h"

#include <utility>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/services/update_check.h"
#include "app/ui/widgets/model/update_banner_texts.h"

namespace qm::ui {

UpdateSettingsScreen::UpdateSettingsScreen(Deps deps) : deps_(std::move(deps)) {
  if (deps_.service) listener_ = deps_.service->addListener([this] { notifyListeners(); });
}

UpdateSettingsScreen::~UpdateSettingsScreen() {
  if (deps_.service && listener_ != 0) deps_.service->removeListener(listener_);
}

std::string UpdateSettingsScreen::title() const {
  return l10n::AppLocalizations(deps_.formats().words()).settingsPaneUpdates();
}

std::string UpdateSettingsScreen::versionTitle() const {
  const l10n::AppLocalizations t(deps_.formats().words());
  const std::optional<app::AppVersion> running = deps_.service ? deps_.service->runningVersion() : std::nullopt;
  if (!running) return t.appTitle();
  return t.settingsAboutVersion(running->label());
}

std::string UpdateSettingsScreen::versionSubtitle() const {
  const l10n::AppLocalizations t(deps_.formats().words());
  const std::optional<app::AppVersion> running = deps_.service ? deps_.service->runningVersion() : std::nullopt;
  if (!running) return t.updateSettingsVersionUnknown();
  return t.updateSettingsBuild(running->build);
}

bool UpdateSettingsScreen::updateAvailable() const {
  if (!deps_.service) return false;
  const std::optional<app::ReleaseManifest> manifest = deps_.service->latestManifest();
  const std::optional<app::AppVersion> running = deps_.service->runningVersion();
  return manifest && running && *running < manifest->version;
}

std::string UpdateSettingsScreen::latestTitle() const {
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations t(formats.words());
  const std::optional<app::ReleaseManifest> manifest =
      deps_.service ? deps_.service->latestManifest() : std::nullopt;
  if (!manifest) return t.updateSettingsNoInfo();
  if (updateAvailable()) {
    return t.updateSettingsAvailable(manifest->version.label(), releaseDateLabel(formats, manifest->releaseDate));
  }
  return t.updateSettingsLatest();
}

std::string UpdateSettingsScreen::latestSubtitle() const {
  const l10n::Formats formats = deps_.formats();
  const l10n::AppLocalizations t(formats.words());
  std::vector<std::string> parts;
  if (deps_.service) {
    if (const std::optional<DateTime> at = deps_.service->lastCheckedAt()) {
      const std::optional<DateTime> now = deps_.now ? std::optional<DateTime>(deps_.now()) : std::nullopt;
      parts.push_back(t.updateSettingsLastChecked(formats.ago(*at, false, now)));
    }
    if (const std::optional<app::AppError> error = deps_.service->lastError()) {
      parts.push_back(l10n::appErrorText(formats.words(), *error));
    }
  }
  if (parts.empty()) return t.updateSettingsNotChecked();
  std::string joined = parts[0];
  for (std::size_t i = 1; i < parts.size(); ++i) joined += " · " + parts[i];
  return joined;
}

std::string UpdateSettingsScreen::getItLabel() const {
  return l10n::AppLocalizations(deps_.formats().words()).updateSettingsGetIt();
}

void UpdateSettingsScreen::getIt() {
  if (!updateAvailable() || !deps_.openReleasePage) return;
  deps_.openReleasePage(*deps_.service->latestManifest());
}

bool UpdateSettingsScreen::checking() const { return deps_.service && deps_.service->checking(); }

std::string UpdateSettingsScreen::checkLabel() const {
  return l10n::AppLocalizations(deps_.formats().words()).updateSettingsCheckNow();
}

Future<void> UpdateSettingsScreen::checkNow() {
  if (!deps_.service || checking()) return makeReadyFuture();
  return deps_.service->checkNow();
}

bool UpdateSettingsScreen::autoCheck() const { return deps_.service && deps_.service->enabled(); }

std::string UpdateSettingsScreen::autoCheckTitle() const {
  return l10n::AppLocalizations(deps_.formats().words()).updateSettingsAutoCheck();
}

std::string UpdateSettingsScreen::autoCheckHint() const {
  return l10n::AppLocalizations(deps_.formats().words()).updateSettingsAutoCheckHint();
}

Future<void> UpdateSettingsScreen::setAutoCheck(bool on) {
  if (!deps_.service) return makeReadyFuture();
  return deps_.service->setEnabled(on);
}

}  // namespace qm::ui
