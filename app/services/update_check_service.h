#pragma once

// The release check: on a random schedule it downloads the release manifest
// and its signature file from the download site (two small files, each at
// most 65,536 bytes, and nothing else), verifies them with the release key,
// and offers the notice the banner shows. Only verified bytes are stored, and
// they are verified again at every start, so a stored manifest that no longer
// checks out (the built-in key changed) is dropped. Nothing downloaded is run
// or opened: the notice names the release page, which the user may open.
//
// Each download uses a new HTTP client that keeps no connection and sends no
// credentials, cookies or identifiers; redirects are not followed. Opening
// the connection may take 20 s, the answer's head 30 s, and each wait
// between two reads of the body 30 s (TimeoutError past any of them).
//
// The schedule, on the loop's clock: without a stored next time, the first
// check comes 1 to 24 hours after start (the time stored); with a stored time
// already passed, 10 to 60 minutes after start (not stored); after every
// check the next comes 20 to 28 hours later. Offsets are whole seconds drawn
// from the secure random source. Preferences: "update_check_enabled",
// "update_check_next_at", "update_check_last_at" (milliseconds since 1970),
// "update_check_dismissed_version" (for example "1.4.2+37"),
// "update_check_manifest" and "update_check_manifest_sig" (base64).
//
// Use on the user-interface loop. After `dispose`, checks return at once, no
// timer runs and no listener is notified.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/services/update_check.h"
#include "platform/async/timer.h"
#include "platform/host/preferences.h"
#include "platform/net/http_client.h"

namespace qm::app::update_services {

// The installed release as the package names it: its version text and its
// build number as text.
struct InstalledRelease {
  std::string version;
  std::string build;

  // The release of this build: the project's release number ("1.0.0") and
  // the build number its build folder was configured with (the commit
  // count of its checkout, or a number given to the build). About,
  // --version and the update check all read it here.
  static InstalledRelease ofThisBuild();
  // The release as About and --version write it: "1.0.0+2552".
  std::string text() const { return version + "+" + build; }
};

struct UpdateCheckOptions {
  ReleaseSettings release = ReleaseSettings::builtIn();
  // Certificates and name resolution of the downloads; the system's by default.
  net::HttpClientOptions http;
  // Reads the installed release; may throw when it cannot be read.
  std::function<InstalledRelease()> installed = &InstalledRelease::ofThisBuild;
};

class UpdateCheckService final : public app::UpdateCheckService,
                                 public std::enable_shared_from_this<UpdateCheckService> {
 public:
  static constexpr Duration kConnectTimeout = Duration::seconds(20);
  static constexpr Duration kReadTimeout = Duration::seconds(30);

  static std::shared_ptr<UpdateCheckService> create(std::shared_ptr<host::Preferences> preferences,
                                                    UpdateCheckOptions options = {});

  // Loads the stored state, reads the installed release, verifies the stored
  // manifest again (dropping it when it fails), notifies and schedules; it
  // does not check at once.
  void start() override;
  // Completes when what start() stores is stored (for tests).
  Future<void> started() const { return started_; }
  void dispose() override;

  std::optional<UpdateNotice> notice() const override;
  std::optional<AppVersion> runningVersion() const override { return installed_; }
  Future<void> dismiss() override;

  bool checksReleases() const override { return true; }
  // Runs one check unless one is running or the service is disposed; then,
  // when enabled and not disposed, sets the next check 20 to 28 hours ahead.
  Future<void> checkNow() override;
  std::optional<ReleaseManifest> latestManifest() const override { return manifest_; }
  std::optional<AppError> lastError() const override { return lastError_; }
  bool updateAvailable() const override;

  bool enabled() const override { return enabled_; }
  Future<void> setEnabled(bool flag) override;
  bool checking() const override { return checking_; }
  std::optional<DateTime> lastCheckedAt() const override { return lastCheckedAt_; }

  // When the pending scheduled check fires on the loop's monotonic clock,
  // or none when no timer is pending (for tests).
  std::optional<Duration> nextCheckDue() const;

 private:
  UpdateCheckService(std::shared_ptr<host::Preferences> preferences, UpdateCheckOptions options);
  Future<void> startStored();
  Future<void> runCheck();
  Future<std::string> download(std::string url);
  Future<void> schedule();
  void notify();

  std::shared_ptr<host::Preferences> preferences_;
  UpdateCheckOptions options_;
  bool enabled_ = true;
  bool checking_ = false;
  bool disposed_ = false;
  std::optional<AppVersion> installed_;
  std::optional<ReleaseManifest> manifest_;
  std::optional<DateTime> lastCheckedAt_;
  std::optional<AppError> lastError_;
  std::optional<std::string> dismissedVersion_;
  bool requiredDismissed_ = false;
  Timer timer_;
  std::optional<Duration> timerDue_;
  Future<void> started_ = makeReadyFuture();
};

}  // namespace qm::app::update_services
