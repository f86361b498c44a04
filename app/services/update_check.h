#pragma once

// The update check's records and what views read of it.
//
// `AppVersion` is a release number: major, minor, patch and a build number,
// ordered in that order. `ReleaseManifest` is a release manifest that passed
// `verifyAndParse`: nothing in a downloaded manifest is believed before its
// signature by the release key (a build setting) has been checked over its
// exact bytes, and a manifest that fails any step is refused whole with
// `ManifestRejected`. A manifest only names a release and its page; nothing
// downloaded is ever run or opened, the user opens the page.
//
// `UpdateCheckService` is what the banner, the shell's "Check for Updates…"
// and the update settings read: the notice to show (an urgent one when the
// running version is below the manifest's minimum safe one, an optional one
// when a newer build was released), the running version, the user's
// dismissal, and the state of the schedule. Its default answers are those of
// a build that checks nothing (no notice, no running version, no check
// offered); the service that fetches and verifies the manifest overrides them.

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/models/app_error.h"
#include "app/services/listenable_service.h"
#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "platform/log/datetime.h"

namespace qm::app {

struct AppVersion {
  std::int64_t major = 0;
  std::int64_t minor = 0;
  std::int64_t patch = 0;
  std::int64_t build = 0;

  // Major, minor and patch joined by "." ("1.4.2").
  std::string label() const;
  // The label, "+" and the build ("1.4.2+37").
  std::string toString() const;
  // The same version with build 0.
  AppVersion withoutBuild() const { return AppVersion{major, minor, patch, 0}; }

  // `text` trimmed of white space must be three runs of ASCII digits joined
  // by "." (each fitting in 64 bits); the build is `build`. None otherwise,
  // and for a negative build.
  static std::optional<AppVersion> tryParse(std::string_view text, std::int64_t build = 0);

  // By major, then minor, then patch, then build.
  friend auto operator<=>(const AppVersion&, const AppVersion&) = default;
};

// The configuration of the release check: the key that signs releases, the
// maker's site (release pages live on it or on "www." and it) and the
// download site holding "/releases/latest.json" and its signature file.
struct ReleaseSettings {
  crypto::Bytes32 publicKey{};
  std::string siteDomain;
  // An https address without a trailing "/".
  std::string downloadSite;

  // The values of this build.
  static ReleaseSettings builtIn();
  // The first 16 characters of the lower-case hex SHA-256 of the key.
  std::string keyId() const;
};

// A manifest refused by verification: code `updateManifestRejected`, no
// arguments; its text form is "ManifestRejected: " + reason.
class ManifestRejected : public CodedException {
 public:
  explicit ManifestRejected(std::string reason);
  const std::string& reason() const { return reason_; }
  std::string toString() const override { return "ManifestRejected: " + reason_; }

 private:
  std::string reason_;
};

struct ReleaseManifest {
  // The release, with its build.
  AppVersion version;
  DateTime releaseDate;
  // Installed releases below it (compared with build 0) should update.
  std::optional<AppVersion> minimumSafeVersion;
  // The release page (https, on the maker's site or the download site).
  std::string pageUrl;
  // The files exactly as downloaded.
  std::string manifestBytes = {};
  std::string signatureBytes = {};

  // The largest manifest or signature file read.
  static constexpr std::size_t kMaxFileBytes = 65536;

  // The manifest of `manifestBytes` once the signature file verifies it
  // with the release key of `settings`; throws ManifestRejected naming the
  // first step that failed (the signature first, then the content). Reads
  // nothing of the manifest before its signature checked out.
  static ReleaseManifest verifyAndParse(std::string manifestBytes, std::string signatureBytes,
                                        const ReleaseSettings& settings = ReleaseSettings::builtIn());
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

  // Whether scheduled checks are on.
  virtual bool enabled() const { return false; }
  // Switches scheduled checks on or off, stores the choice and notifies.
  virtual Future<void> setEnabled(bool) { return makeReadyFuture(); }
  // Whether a check is running now.
  virtual bool checking() const { return false; }
  // When the last check ended, or none.
  virtual std::optional<DateTime> lastCheckedAt() const { return std::nullopt; }
};

}  // namespace qm::app
