#pragma once

// `AppGuard`: lets one application at a time run the peer sessions of an
// identity. Every application that takes the identity writes an AppRecord
// with its name into the identity's own public app mailbox; the latest
// record from the identity's own peer id decides. While another
// application's record is the latest, this one publishes no keys and seals
// and opens nothing (`elsewhere`) until the user moves the identity back
// (`moveHere`). Two installations of this application both count as
// holding it.
//
// The standing starts `unchecked` and stays so while the peer-to-peer side
// is not started or the app mailbox cannot be read; the first successful
// check decides. Checks are single-flight: a caller arriving during one
// shares it. Lines are plain console lines naming apps, times and counts.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/services/peer_network_state.h"
#include "app/services/peer_sessions/app_record.h"
#include "app/services/peer_sessions/relay_mailboxes.h"
#include "platform/async/future.h"

namespace qm::app::peer_sessions {

// The relay folders of one identity's peer sessions, for one network: the
// main network's end in "/mainnet", regtest's in "/regtest", the test
// network's are bare.
struct PeerSessionFolders {
  static constexpr std::string_view kApp = "signal/v2/app";
  static constexpr std::string_view kBundle = "signal/v2/bundle";
  static constexpr std::string_view kOneTime = "signal/v2/one-time-keys";

  explicit PeerSessionFolders(std::string_view network);
  std::string app;
  std::string bundle;
  std::string oneTime;
};

class AppGuard final : public IdentityHolderGuard, public std::enable_shared_from_this<AppGuard> {
 public:
  // Public app and bundle mailboxes keep this many messages.
  static constexpr int kRecordRetentionCount = 5;

  // Make it with std::make_shared: its operations keep it alive.
  AppGuard(std::string peerId, std::shared_ptr<PeerMailboxes> peerMailboxes, std::shared_ptr<OwnMailboxes> mailboxes,
           PeerSessionFolders folders);

  // Reads the records and decides; a check in progress is shared. Errors
  // other than the relay's PeerSessionExceptions reach the caller.
  Future<AppStanding> check();
  // The standing, after a check when it is still unchecked.
  Future<AppStanding> ensureChecked();
  // Writes this application's record, clears the keys another application
  // published and runs the pass after a move; false when the peer-to-peer
  // side is not started or the record could not be written.
  Future<bool> moveHere() override;
  // The other application while it holds the identity.
  std::optional<AppElsewhere> elsewhere() const override { return elsewhere_; }

  AppStanding standing() const { return standing_; }
  // The key upkeep pass that a move runs (set by the start-up).
  void setPassAfterMove(std::function<Future<void>()> pass) { passAfterMove_ = std::move(pass); }
  const PeerSessionFolders& folders() const { return folders_; }

 private:
  Future<AppStanding> sharedCheck();
  Future<AppStanding> runCheck();
  // True when the own record was put.
  Future<bool> write();
  void set(AppStanding standing, std::optional<AppElsewhere> elsewhere);

  std::string peerId_;
  std::shared_ptr<PeerMailboxes> peerMailboxes_;
  std::shared_ptr<OwnMailboxes> mailboxes_;
  PeerSessionFolders folders_;
  std::function<Future<void>()> passAfterMove_;
  AppStanding standing_ = AppStanding::unchecked;
  std::optional<AppElsewhere> elsewhere_;
  std::optional<Future<AppStanding>> checking_;
};

}  // namespace qm::app::peer_sessions
