#pragma once

// `OwnerKeys`: the upkeep of what others need to open a session with this
// identity while it is away. A pass checks that this application holds the
// identity (AppGuard), clears the earlier scheme once, rotates the signed
// pre-key every seven days (or when its signature does not hold), publishes
// the bundle of the identity key and the current signed pre-key into the
// public bundle mailbox, prunes old keys, and tops the claim mailbox up to
// 50 signed one-time pre-keys once it holds fewer than 25, never storing
// more than 400 locally.
//
// Passes run at start, every hour and on every start of the peer-to-peer
// service; they are single-flight (callers during a pass share it) and
// never fail: a pass reports its own failures as console lines, which name
// ids and counts only, and the next trigger tries again.

#include <memory>
#include <optional>

#include "app/services/p2p_coordinator_event.h"
#include "app/services/peer_sessions/app_guard.h"
#include "app/services/peer_sessions/old_signal_cleanup.h"
#include "app/services/peer_sessions/peer_sessions.h"
#include "app/services/peer_sessions/relay_mailboxes.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/log/duration.h"

namespace qm::app::peer_sessions {

class OwnerKeys : public std::enable_shared_from_this<OwnerKeys> {
 public:
  static constexpr Duration kPassPeriod = Duration::seconds(3600);
  static constexpr Duration kSignedPreKeyLife = Duration::seconds(604800);
  static constexpr int kClaimRefillBelow = 25;
  static constexpr int kClaimTarget = 50;
  static constexpr int kStoredOneTimeKeysMax = 400;

  // Make it with std::make_shared.
  OwnerKeys(std::shared_ptr<PeerSessions> sessions, std::shared_ptr<OwnMailboxes> mailboxes,
            std::shared_ptr<AppGuard> guard, std::shared_ptr<OldSignalCleanup> cleanup);
  ~OwnerKeys();
  OwnerKeys(const OwnerKeys&) = delete;
  OwnerKeys& operator=(const OwnerKeys&) = delete;

  // Runs a pass now (not awaited), then one every hour and one on every
  // started event of the coordinator service.
  void start(BroadcastStream<p2p_service::P2PCoordinatorEventPtr> coordinatorEvents);
  // The pass in progress, or a new one; never fails.
  Future<void> run();
  // No new passes; waits for the one in progress.
  Future<void> dispose();

 private:
  Future<void> sharedPass();
  Future<void> pass();
  Future<bool> publishBundle(double_ratchet::SignedPreKey signedPreKey);
  Future<bool> bundlePublished();
  // The claim mailbox's count before stocking, or none.
  Future<std::optional<std::int64_t>> stockOneTimeKeys();
  Future<std::optional<std::int64_t>> claimCount();

  std::shared_ptr<PeerSessions> sessions_;
  std::shared_ptr<OwnMailboxes> mailboxes_;
  std::shared_ptr<AppGuard> guard_;
  std::shared_ptr<OldSignalCleanup> cleanup_;
  PeerSessionFolders folders_;
  Timer timer_;
  std::optional<StreamSubscription<p2p_service::P2PCoordinatorEventPtr>> subscription_;
  std::optional<Future<void>> pass_;
  bool disposed_ = false;
};

}  // namespace qm::app::peer_sessions
