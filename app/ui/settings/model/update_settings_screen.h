#pragma once

// `UpdateSettingsScreen`: the state of the update settings page: the
// running version, what the signed release check knows (the latest
// release, the last check and its failure), the check itself, the release
// page, and the daily automatic check. Everything comes from the update
// check service, which the page follows. Use on the user-interface loop's
// thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/l10n/formats.h"
#include "app/services/listenable_service.h"
#include "platform/async/future.h"
#include "platform/log/datetime.h"

namespace qm::app {
class UpdateCheckService;
struct ReleaseManifest;
}  // namespace qm::app

namespace qm::ui {

class UpdateSettingsScreen : public app::ListenableService {
 public:
  struct Deps {
    std::shared_ptr<app::UpdateCheckService> service;
    // Opens the release page of a manifest in the external browser.
    std::function<void(const app::ReleaseManifest&)> openReleasePage;
    std::function<l10n::Formats()> formats;
    // The time the relative "last checked" is counted from; empty: the
    // loop's clock.
    std::function<DateTime()> now;
  };

  explicit UpdateSettingsScreen(Deps deps);
  ~UpdateSettingsScreen() override;
  UpdateSettingsScreen(const UpdateSettingsScreen&) = delete;
  UpdateSettingsScreen& operator=(const UpdateSettingsScreen&) = delete;

  std::string title() const;
  // "Quillmoor 1.4.2", or the application's name when the version is not
  // known; below it "Build 17", or "Version unknown".
  std::string versionTitle() const;
  std::string versionSubtitle() const;
  // Whether the running version is older than the latest release.
  bool updateAvailable() const;
  std::string latestTitle() const;
  // The last check's time and its failure joined by " · ", or "Not checked
  // yet".
  std::string latestSubtitle() const;
  // "Get it" shows only while an update is available.
  bool showsGetIt() const { return updateAvailable(); }
  std::string getItLabel() const;
  void getIt();
  bool checking() const;
  std::string checkLabel() const;
  Future<void> checkNow();
  bool autoCheck() const;
  std::string autoCheckTitle() const;
  std::string autoCheckHint() const;
  Future<void> setAutoCheck(bool on);

 private:
  Deps deps_;
  std::uint64_t listener_ = 0;
};

}  // namespace qm::ui
