#include "app/services/peer_sessions/app_guard.h"

#include <exception>
#include <utility>

#include "app/models/console_line.h"
#include "app/services/network_folders.h"
#include "app/services/peer_sessions/peer_session_exception.h"
#include "platform/async/event_loop.h"

namespace qm::app::peer_sessions {

PeerSessionFolders::PeerSessionFolders(std::string_view network)
    : app(NetworkFolders::forNetwork(kApp, network)),
      bundle(NetworkFolders::forNetwork(kBundle, network)),
      oneTime(NetworkFolders::forNetwork(kOneTime, network)) {}

AppGuard::AppGuard(std::string peerId, std::shared_ptr<PeerMailboxes> peerMailboxes,
                   std::shared_ptr<OwnMailboxes> mailboxes, PeerSessionFolders folders)
    : peerId_(std::move(peerId)),
      peerMailboxes_(std::move(peerMailboxes)),
      mailboxes_(std::move(mailboxes)),
      folders_(std::move(folders)) {}

Future<AppStanding> AppGuard::check() {
  if (checking_) return *checking_;
  Future<AppStanding> flight = sharedCheck();
  checking_ = flight;
  return flight;
}

Future<AppStanding> AppGuard::sharedCheck() {
  auto self = shared_from_this();
  // The check always waits at least once, so `checking_` is set before it
  // is cleared here.
  std::exception_ptr failure;
  AppStanding standing = AppStanding::unchecked;
  try {
    standing = co_await runCheck();
  } catch (...) {
    failure = std::current_exception();
  }
  checking_.reset();
  if (failure) std::rethrow_exception(failure);
  co_return standing;
}

Future<AppStanding> AppGuard::ensureChecked() {
  auto self = shared_from_this();
  if (standing_ != AppStanding::unchecked) co_return standing_;
  AppStanding standing = co_await check();
  co_return standing;
}

Future<AppStanding> AppGuard::runCheck() {
  auto self = shared_from_this();
  if (!mailboxes_->isStarted()) co_return standing_;
  std::vector<MailboxMessage> records;
  try {
    records = co_await peerMailboxes_->retrieve(peerId_, folders_.app);
  } catch (const PeerSessionException& e) {
    if (e.failure() != PeerSessionFailure::noBundle) {
      consoleLine("[AppGuard] Could not read the app record: " + e.toString());
      co_return standing_;
    }
  }
  std::optional<AppRecord> latest;
  for (auto it = records.rbegin(); it != records.rend() && !latest; ++it) {
    if (it->sender == peerId_) latest = AppRecord::decode(it->payload);
  }
  if (latest && latest->app != kThisAppName) {
    consoleLine("[AppGuard] The identity is in use in " + latest->app + " (since " +
                latest->at.toUtc().toIso8601String() + "); no sessions here");
    set(AppStanding::elsewhere, AppElsewhere{latest->app, standing_ == AppStanding::here});
    co_return AppStanding::elsewhere;
  }
  const bool written = co_await write();
  if (written) {
    consoleLine(std::string("[AppGuard] Quillmoor runs this identity (") +
                (latest ? "record was ours" : "no record before") + "); record written");
  } else {
    consoleLine("[AppGuard] Could not write the app record; going on");
  }
  set(AppStanding::here, std::nullopt);
  co_return AppStanding::here;
}

Future<bool> AppGuard::write() {
  auto self = shared_from_this();
  co_await mailboxes_->create(folders_.app, "public", kRecordRetentionCount);
  const AppRecord record{std::string(kThisAppName), EventLoop::currentOrThrow().wallNow().toUtc()};
  const bool sent = co_await mailboxes_->sendToSelf(folders_.app, record.encode());
  co_return sent;
}

Future<bool> AppGuard::moveHere() {
  auto self = shared_from_this();
  if (checking_) {
    Future<AppStanding> running = *checking_;
    try {
      co_await running;
    } catch (const std::exception&) {
      // The move decides afresh whatever the check found.
    }
  }
  if (!mailboxes_->isStarted()) co_return false;
  const bool written = co_await write();
  if (!written) co_return false;
  consoleLine("[AppGuard] Identity moved here; clearing the keys the other app published");
  co_await mailboxes_->delete_(folders_.bundle, "public");
  co_await mailboxes_->delete_(folders_.oneTime, "claim");
  set(AppStanding::here, std::nullopt);
  if (passAfterMove_) {
    auto pass = passAfterMove_;
    co_await pass();
  }
  co_return true;
}

void AppGuard::set(AppStanding standing, std::optional<AppElsewhere> elsewhere) {
  standing_ = standing;
  if (elsewhere_ != elsewhere) {
    elsewhere_ = std::move(elsewhere);
    notifyListeners();
  }
}

}  // namespace qm::app::peer_sessions
