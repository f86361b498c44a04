#pragma once

// What views read of the update check: the notice to show (an urgent one
// when the running version has a known problem, an optional one when a newer
// build was released), the running version, and the user's dismissal. The
// check itself (fetching and verifying the release manifest, the preference
// that remembers a dismissed build) lives in the service that implements
// `UpdateCheckService`; until it exists the stand-in has no notice and no
// running version, so no banner shows.

#include <optional>
#include <string>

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
};

}  // namespace qm::app
