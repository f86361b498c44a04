#pragma once

// What views read of the update check: the notice to show (an urgent one
// when the running version has a known problem, an optional one when a newer
// build was released), the running version, and the user's dismissal. The
// check itself (fetching and verifying the release manifest, the preference
// that remembers a dismissed build) lives in the service that implements
// `UpdateCheckService`; until it exists the stand-in has no notice and no
// running version, so no banner shows, and it says it checks for nothing, so
// no check is offered.

#include <optional>
#include <string>

#include "app/models/app_error.h"
#include "app/services/listenable_service.h"
#include "platform/async/future.h"
#include "platform/log/datetime.h"

namespace qm::app {

struct AppVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  // Major, minor and patch joined by "." ("1.4.2").
  std::string label() const;
  friend bool operator==(const AppVersion&, const AppVersion&) = default;
};

struct ReleaseManifest {
  AppVersion build;
  DateTime releaseDate;
  std::optional<AppVersion> minimumSafe;
  // The address of the release page (https).
  std::string releasePage;
};

struct UpdateNotice {
  ReleaseManifest manifest;
  // Urgent: the running version is below the manifest's minimum safe one.
  bool required = false;
};

class UpdateCheckService : public ListenableService {
 public:
  virtual void start() = 0;
  virtual void dispose() {}
  // The notice to show, or none.
  virtual std::optional<UpdateNotice> notice() const { return std::nullopt; }
  // The running version, or none when it is not known.
  virtual std::optional<AppVersion> runningVersion() const { return std::nullopt; }
  // Dismisses the current notice (an urgent one until the next start, an
  // optional one for its build for good) and notifies the listeners.
  virtual Future<void> dismiss() { return makeReadyFuture(); }

  // Whether this build checks for releases at all; the stand-in does not,
  // and nothing offers a check it cannot make.
  virtual bool checksReleases() const { return false; }
  // Runs the release check now and completes when it has ended; the outcome
  // is read from the three calls below.
  virtual Future<void> checkNow() { return makeReadyFuture(); }
  // The latest verified release manifest, or none.
  virtual std::optional<ReleaseManifest> latestManifest() const { return std::nullopt; }
  // The failure of the last check, or none when it succeeded.
  virtual std::optional<AppError> lastError() const { return std::nullopt; }
  // Whether the latest manifest names a newer version than the running one.
  virtual bool updateAvailable() const { return false; }
};

}  // namespace qm::app
