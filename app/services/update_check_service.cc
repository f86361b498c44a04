/*
 * Runs the release check as coroutines on the event loop: loads and re-verifies the stored
 * manifest, waits on a timer, downloads the two files, verifies them, and answers what notice to
 * show. Control goes round in a loop: start() leads to schedule(), its timer calls checkNow(),
 * which runs runCheck(), stores the next time and calls schedule() again. The methods share the
 * members and the preferences without a lock, so what another method may change while one is
 * suspended, above all enabled_ and disposed_, has to be looked at again after an await.
 */
#include "app/services/update_check_service.h"

#include <charconv>

#include "app/models/console_line.h"
#include "platform/async/event_loop.h"
#include "platform/crypto/random.h"
#include "platform/net/net_errors.h"
#include "platform/value/base64.h"

// The release this program is: the project's release number and the build
// number, both given by the build (a program that said "0.0.0" instead
// would tell the update check it is older than every release).
#if !defined(QM_APP_VERSION) || !defined(QM_APP_BUILD)
#error "QM_APP_VERSION and QM_APP_BUILD come from the build"
#endif

namespace qm::app::update_services {

namespace update_check_service_detail {

// Renaming a key orphans what earlier runs stored under it. A lost kEnabledKey would turn checks
// back on, since a missing value counts as on.
constexpr const char* kEnabledKey = "update_check_enabled";
constexpr const char* kNextAtKey = "update_check_next_at";
constexpr const char* kLastAtKey = "update_check_last_at";
constexpr const char* kDismissedKey = "update_check_dismissed_version";
constexpr const char* kManifestKey = "update_check_manifest";
constexpr const char* kSignatureKey = "update_check_manifest_sig";
// The leading "/" is needed because the download site is kept without a trailing one.
constexpr const char* kManifestPath = "/releases/latest.json";
constexpr const char* kSignaturePath = "/releases/latest.json.sig";
// A bound on one download as a whole, far above what a moving download of
// 64 KiB takes, so that a server trickling a byte now and then cannot keep
// a check running for ever.
constexpr Duration kWholeDownload = Duration::minutes(10);

// A download that failed for a reason of its own ("status 404", "too large");
// its text form is the reason.
class DownloadFailed : public Error {
 public:
  explicit DownloadFailed(std::string reason) : reason_(std::move(reason)) {}
  std::string toString() const override { return reason_; }

 private:
  std::string reason_;
};

// a plus a whole number of seconds in [0, b - a), from the secure source.
Duration between(Duration a, Duration b) {
  // b must lie above a. For 20 and 28 hours the span is 28,800, so the result runs from 72,000 to
  // 100,799 seconds.
  const auto span = static_cast<std::uint32_t>((b - a).inSeconds());
  return a + Duration::seconds(crypto::secureRandomUniform(span));
}

// Copies byte for byte, zero bytes included, because the signature covers the exact bytes.
std::string bytesText(const std::vector<std::uint8_t>& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Waits for a preference write; a failure is logged, never thrown: the
// check's outcome does not depend on what could be stored.
Future<void> stored(Future<void> write) {
  try {
    co_await write;
  } catch (const std::exception& e) {
    consoleLine("[Updates] Could not store a preference: " + errorText(e));
  }
}

}  // namespace update_check_service_detail

using namespace update_check_service_detail;

InstalledRelease InstalledRelease::ofThisBuild() { return InstalledRelease{QM_APP_VERSION, QM_APP_BUILD}; }

UpdateCheckService::UpdateCheckService(std::shared_ptr<host::Preferences> preferences, UpdateCheckOptions options)
    : preferences_(std::move(preferences)), options_(std::move(options)) {}

std::shared_ptr<UpdateCheckService> UpdateCheckService::create(std::shared_ptr<host::Preferences> preferences,
                                                               UpdateCheckOptions options) {
  // The constructor is private, so make_shared cannot reach it. Shared ownership is required: the
  // coroutines call shared_from_this(), which throws on an object no shared_ptr owns.
  return std::shared_ptr<UpdateCheckService>(new UpdateCheckService(std::move(preferences), std::move(options)));
}

void UpdateCheckService::notify() {
  if (!disposed_) notifyListeners();
}

void UpdateCheckService::start() { started_ = startStored(); }

Future<void> UpdateCheckService::startStored() {
  // Keeps the service alive while the coroutine is suspended; otherwise the last owner could let
  // go during an await and the lines after it would use freed members.
  auto self = shared_from_this();
  enabled_ = preferences_->getBool(kEnabledKey).value_or(true);
  dismissedVersion_ = preferences_->getString(kDismissedKey);
  if (auto last = preferences_->getInt(kLastAtKey)) lastCheckedAt_ = DateTime::fromMillisecondsSinceEpoch(*last, true);

  try {
    InstalledRelease release = options_.installed();
    // Build text that is not wholly a non-negative number counts as 0: "37" gives 37, "37a" and
    // "-1" give 0.
    std::int64_t build = 0;
    const std::string& b = release.build;
    std::int64_t parsed = 0;
    auto [end, ec] = std::from_chars(b.data(), b.data() + b.size(), parsed);
    if (ec == std::errc() && end == b.data() + b.size() && parsed >= 0) build = parsed;
    installed_ = AppVersion::tryParse(release.version, build);
    // Thrown so that an unreadable version ends like a failing installed(): installed_ stays empty
    // and no notice is offered, yet checks still run.
    if (!installed_) throw FormatError("not a release number: \"" + release.version + "\"");
  } catch (const std::exception& e) {
    installed_.reset();
    consoleLine("[Updates] Installed version unknown: " + errorText(e));
  }

  std::optional<std::string> manifest = preferences_->getString(kManifestKey);
  std::optional<std::string> signature = preferences_->getString(kSignatureKey);
  // One half without the other cannot be verified, so it is passed over and manifest_ stays empty.
  if (manifest && signature) {
    // C++ allows no co_await inside a catch handler, so the handler leaves this flag false and the
    // removals wait until after it.
    bool keep = false;
    try {
      manifest_ = ReleaseManifest::verifyAndParse(bytesText(base64Decode(*manifest)), bytesText(base64Decode(*signature)),
                                                  options_.release);
      keep = true;
    } catch (const std::exception& e) {
      consoleLine("[Updates] Stored release information dropped: " + errorText(e));
    }
    if (!keep) {
      manifest_.reset();
      auto removeManifest = stored(preferences_->remove(kManifestKey));
      auto removeSignature = stored(preferences_->remove(kSignatureKey));
      co_await removeManifest;
      co_await removeSignature;
      if (disposed_) co_return;
    }
  }
  notify();
  auto scheduling = schedule();
  co_await scheduling;
}

Future<void> UpdateCheckService::schedule() {
  auto self = shared_from_this();
  // Cancelled before the test below, so that switching off leaves no timer behind.
  timer_.cancel();
  timerDue_.reset();
  if (!enabled_ || disposed_) co_return;
  EventLoop& loop = EventLoop::currentOrThrow();
  const DateTime now = loop.wallNow();
  Duration wait;
  const std::optional<std::int64_t> next = preferences_->getInt(kNextAtKey);
  if (!next) {
    wait = between(Duration::hours(1), Duration::hours(24));
    auto write = stored(preferences_->setInt(kNextAtKey, (now + wait).millisecondsSinceEpoch()));
    co_await write;
    // The service may have been switched off or disposed during the write.
    if (!enabled_ || disposed_) co_return;
  } else if (*next <= now.millisecondsSinceEpoch()) {
    // An overdue check is not made at once: however late it is, the timer gets 600 to 3,599
    // seconds.
    wait = between(Duration::minutes(10), Duration::minutes(60));
  } else {
    wait = Duration::milliseconds(*next - now.millisecondsSinceEpoch());
  }
  // A write awaited above may have let another schedule start a timer.
  timer_.cancel();
  // A strong pointer in the callback would keep the service alive for as long as the timer is
  // pending, up to a day or more.
  std::weak_ptr<UpdateCheckService> weak = self;
  // The due time is on the loop's own clock, while the stored time is wall time, which still has a
  // meaning after a restart.
  timerDue_ = loop.now() + wait;
  timer_ = loop.startTimer(wait, [weak] {
    if (auto service = weak.lock()) {
      service->timerDue_.reset();
      ignore(service->checkNow());
    }
  });
}

std::optional<Duration> UpdateCheckService::nextCheckDue() const {
  if (!timer_.isActive()) return std::nullopt;
  return timerDue_;
}

Future<void> UpdateCheckService::checkNow() {
  auto self = shared_from_this();
  // A call made during a running check starts no second one, but still draws a new next time.
  // Being switched off does not stop a check asked for by hand.
  if (!checking_ && !disposed_) {
    auto check = runCheck();
    co_await check;
  }
  if (!enabled_ || disposed_) co_return;
  const DateTime next = EventLoop::currentOrThrow().wallNow() + between(Duration::hours(20), Duration::hours(28));
  // This write has to end before schedule() runs, which reads the time back from the preference;
  // with the old, passed time it would check again within the hour. Failed checks come here too,
  // as runCheck() turns failures into lastError_.
  auto write = stored(preferences_->setInt(kNextAtKey, next.millisecondsSinceEpoch()));
  co_await write;
  auto scheduling = schedule();
  co_await scheduling;
}

Future<void> UpdateCheckService::runCheck() {
  auto self = shared_from_this();
  // Set before the first await, so that a second checkNow() sees it.
  checking_ = true;
  notify();
  try {
    auto manifestDownload = download(options_.release.downloadSite + kManifestPath);
    std::string manifestBytes = co_await manifestDownload;
    // Disposed during the download: leave without storing or recording a check. The early return
    // skips the reset at the end, so the flag is cleared here.
    if (disposed_) {
      checking_ = false;
      co_return;
    }
    auto signatureDownload = download(options_.release.downloadSite + kSignaturePath);
    std::string signatureBytes = co_await signatureDownload;
    if (disposed_) {
      checking_ = false;
      co_return;
    }
    ReleaseManifest verified =
        ReleaseManifest::verifyAndParse(std::move(manifestBytes), std::move(signatureBytes), options_.release);
    // Encoded from the verified record, since the downloaded strings were moved into it, and
    // before that record is itself moved into manifest_.
    const std::string manifestText = base64Encode(verified.manifestBytes);
    const std::string signatureText = base64Encode(verified.signatureBytes);
    consoleLine("[Updates] Latest release " + verified.version.toString() + " (installed " +
                (installed_ ? installed_->toString() : std::string("unknown")) + ")");
    manifest_ = std::move(verified);
    lastError_.reset();
    auto storeManifest = stored(preferences_->setString(kManifestKey, manifestText));
    auto storeSignature = stored(preferences_->setString(kSignatureKey, signatureText));
    co_await storeManifest;
    co_await storeSignature;
  } catch (const ManifestRejected& rejected) {
    // manifest_ is untouched, so a release verified earlier goes on being offered beside the
    // error.
    lastError_ = AppError(ErrorCode::updateManifestRejected, {},
                          "The release information did not check out (" + rejected.reason() + ")");
    consoleLine("[Updates] ⚠️ Manifest rejected: " + rejected.reason());
  } catch (const std::exception& e) {
    lastError_ = AppError(ErrorCode::updateUnreachable, {}, errorText(e));
    consoleLine("[Updates] Check failed: " + errorText(e));
  }
  const DateTime now = EventLoop::currentOrThrow().wallNow();
  // Failed checks count as well: this is when a check ended, not when one succeeded.
  lastCheckedAt_ = now;
  auto storeLast = stored(preferences_->setInt(kLastAtKey, now.millisecondsSinceEpoch()));
  co_await storeLast;
  // Cleared after the last write, so no other check can start while this one is still storing, and
  // before the listeners are told, so that they read the final state.
  checking_ = false;
  notify();
}

Future<std::string> UpdateCheckService::download(std::string url) {
  net::HttpClientOptions clientOptions = options_.http;
  clientOptions.keepConnections = false;
  // The same limit verifyAndParse() sets, applied while the body is still arriving.
  clientOptions.maxBodyBytes = ReleaseManifest::kMaxFileBytes;
  auto client = std::make_shared<net::HttpClient>(clientOptions);
  net::HttpRequest request;
  request.url = std::move(url);
  request.timeout = kWholeDownload;
  request.connectTimeout = kConnectTimeout;
  request.headTimeout = kReadTimeout;
  request.readGapTimeout = kReadTimeout;
  std::optional<net::HttpResponse> response;
  // A failure is held here so that the client is closed on both paths before it is thrown on.
  std::exception_ptr failure;
  try {
    auto sending = client->send(std::move(request));
    response = co_await sending;
  } catch (const net::HttpError& e) {
    failure = e.kind() == net::HttpError::Kind::bodyTooLarge ? std::make_exception_ptr(DownloadFailed("too large"))
                                                              : std::current_exception();
  } catch (...) {
    failure = std::current_exception();
  }
  client->close();
  if (failure) std::rethrow_exception(failure);
  // Redirects end here too: a 302 fails as "status 302".
  if (response->status != 200) throw DownloadFailed("status " + std::to_string(response->status));
  co_return std::move(response->body);
}

std::optional<UpdateNotice> UpdateCheckService::notice() const {
  if (!manifest_ || !installed_) return std::nullopt;
  // With a minimum of 1.4.2, an installed 1.4.1+99 is urgent and 1.4.2+37 is not.
  if (manifest_->minimumSafeVersion && installed_->withoutBuild() < *manifest_->minimumSafeVersion) {
    // Returns rather than falling through, or the dismissed release would come back as an optional
    // notice.
    if (requiredDismissed_) return std::nullopt;
    return UpdateNotice{*manifest_, true};
  }
  // The build is part of the compared text: dismissing "1.4.2+37" still lets 1.4.2+38 show. With
  // nothing dismissed the empty optional differs from every text.
  if (manifest_->version > *installed_ && manifest_->version.toString() != dismissedVersion_) {
    return UpdateNotice{*manifest_, false};
  }
  return std::nullopt;
}

bool UpdateCheckService::updateAvailable() const {
  // Dismissals play no part, so this can be true while notice() gives none.
  return manifest_ && installed_ && manifest_->version > *installed_;
}

Future<void> UpdateCheckService::dismiss() {
  auto self = shared_from_this();
  std::optional<UpdateNotice> current = notice();
  if (!current) co_return;
  if (current->required) {
    requiredDismissed_ = true;
  } else {
    // Set before the write, so the notice is gone at once and stays gone for this run even if
    // storing fails.
    dismissedVersion_ = current->manifest.version.toString();
    auto write = stored(preferences_->setString(kDismissedKey, *dismissedVersion_));
    co_await write;
  }
  notify();
}

Future<void> UpdateCheckService::setEnabled(bool flag) {
  auto self = shared_from_this();
  auto write = stored(preferences_->setBool(kEnabledKey, flag));
  co_await write;
  // Changed after the write and before schedule(), which would start no timer while it is false.
  enabled_ = flag;
  if (flag) {
    auto scheduling = schedule();
    co_await scheduling;
  } else {
    timer_.cancel();
    timerDue_.reset();
    // With the time removed, switching on again draws a fresh wait of 1 to 24 hours instead of
    // finding an old time.
    auto removal = stored(preferences_->remove(kNextAtKey));
    co_await removal;
  }
  notify();
}

void UpdateCheckService::dispose() {
  // A running download is not interrupted; its coroutine finds this flag when it resumes.
  disposed_ = true;
  timer_.cancel();
  timerDue_.reset();
}

}  // namespace qm::app::update_services
