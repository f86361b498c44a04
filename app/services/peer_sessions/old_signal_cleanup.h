#pragma once

// `OldSignalCleanup`: removes, once per identity and network, what the
// earlier key scheme left behind: three kinds of keychain entries and the
// old pre-key mailboxes on the relay. Done is recorded in the keychain
// (P + "old_signal_cleared_" + network); until then every run repeats the
// whole clean-up, which is harmless. Lines name counts only.

#include <memory>
#include <string>

#include "app/services/peer_sessions/keychain_secrets.h"
#include "app/services/peer_sessions/relay_mailboxes.h"
#include "platform/async/future.h"
#include "relay/double_ratchet/keys.h"

namespace qm::app::peer_sessions {

class OldSignalCleanup : public std::enable_shared_from_this<OldSignalCleanup> {
 public:
  OldSignalCleanup(double_ratchet::IdentityKey identity, std::string network, std::shared_ptr<OwnMailboxes> mailboxes,
                   std::shared_ptr<KeychainSecrets> secrets);

  // True when the clean-up is done (now or before); false when the relay
  // did not answer or an old mailbox would not go, to be tried again.
  Future<bool> runOnce();

 private:
  // The entries removed by the two prefix deletions.
  Future<int> deleteOldKeys();
  std::string doneKey() const;

  double_ratchet::IdentityKey identity_;
  std::string network_;
  std::shared_ptr<OwnMailboxes> mailboxes_;
  std::shared_ptr<KeychainSecrets> secrets_;
  std::string probeFolder_;
};

}  // namespace qm::app::peer_sessions
