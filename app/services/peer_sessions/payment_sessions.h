#pragma once

// `PaymentSessions`: sealing a payment message for another identity and
// opening one that another identity sealed, under the peer-session cipher.
// Sealing needs nothing from the payee at the time: the payee's newest
// bundle signed by its own identity key is read from its public bundle
// mailbox, one of its signed one-time pre-keys is claimed when there is
// one, and every sealed message starts a session of its own (a pre-key
// message). Both operations refuse unless this application holds the
// identity (AppGuard).
//
// Failures are PeerSessionExceptions (notHere, noBundle, badBundle,
// noAnswer: conditions that may pass, so the caller keeps the message for
// a later try) or the cipher's own exceptions. A failed or unusable claim
// never fails a seal. Lines name peers only.

#include <memory>
#include <string>

#include "app/services/peer_sessions/app_guard.h"
#include "app/services/peer_sessions/peer_sessions.h"
#include "app/services/peer_sessions/relay_mailboxes.h"
#include "platform/async/async_mutex.h"
#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "relay/double_ratchet/pre_keys.h"
#include "relay/double_ratchet/session_cipher.h"

namespace qm::app::peer_sessions {

// The peer's newest bundle that its own identity key signed, from the
// messages of its bundle folder (the higher sequence number first, else the
// one read later). PeerSessionException badBundle when bundles were found
// but none is the peer's own, noBundle when none was found; the mailbox
// reader's failures pass through.
Future<double_ratchet::PreKeyBundle> verifiedBundleOf(std::shared_ptr<PeerMailboxes> mailboxes, std::string peerId,
                                                      std::string bundleFolder);

// Whether the bytes look like a sealed message of this layer: version 1,
// then kind 1 (ratchet) or 2 (pre-key).
bool isPeerSessionMessage(crypto::ByteView bytes);

class PaymentSessions : public std::enable_shared_from_this<PaymentSessions> {
 public:
  // Make it with std::make_shared. The folders are the guard's.
  PaymentSessions(std::shared_ptr<PeerSessions> sessions, std::shared_ptr<PeerMailboxes> mailboxes,
                  std::shared_ptr<AppGuard> guard);

  // The sealed bytes of `message` for the peer: always a pre-key message of
  // a new session.
  Future<crypto::Bytes> seal(std::string peerId, crypto::Bytes message);
  // The message of sealed bytes from the sender, returned once `onMessage`
  // has completed and the session is stored.
  Future<crypto::Bytes> open(std::string senderPeerId, crypto::Bytes sealed,
                             double_ratchet::SessionCipher::PlaintextCallback onMessage);

 private:
  Future<void> ensureHere();
  Future<double_ratchet::PreKeyBundle> withOneTimeKey(std::string peerId, double_ratchet::PreKeyBundle bundle);

  std::shared_ptr<PeerSessions> sessions_;
  std::shared_ptr<PeerMailboxes> mailboxes_;
  std::shared_ptr<AppGuard> guard_;
  std::string bundleFolder_;
  std::string oneTimeFolder_;
  AsyncMutex sealing_;
};

}  // namespace qm::app::peer_sessions
