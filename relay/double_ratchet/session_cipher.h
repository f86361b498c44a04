#pragma once

// Sealing and opening peer-session messages for one local identity.
//
// `processBundle` starts a session with a peer from the peer's published
// bundle (X3DH as the initiator); `encrypt` seals a plaintext on the
// current session, as a pre-key message until the peer has replied and as
// a ratchet message after; `decrypt` opens either kind, starting a session
// as the responder when a pre-key message names one of this identity's
// pre-keys.
//
// Operations on one peer id run strictly one after another in call order,
// whatever their outcomes; operations on different peers interleave.
// Starting a session from a pre-key message also holds a lock common to all
// peers, so the used-base-key marks and the one-time pre-keys are read and
// changed by one session start at a time.
//
// Nothing is stored before an operation has succeeded: `decrypt` hands the
// plaintext to its callback first and stores the advanced session only when
// the callback has completed, so a callback that fails leaves the session,
// the used-base-key marks and the one-time pre-keys as they were and the
// same payload can be opened again.
//
// Every failure reaches the caller as an exception (the DoubleRatchetException
// family, a StateError when a sending chain is used up, or whatever a store
// or the callback threw). The operations keep the stores alive themselves,
// so the cipher may be dropped while they run.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "relay/double_ratchet/pre_keys.h"
#include "relay/double_ratchet/ratchet.h"
#include "relay/double_ratchet/stores.h"

namespace qm::double_ratchet {

namespace detail {
struct SessionCipherState;
}

class SessionCipher {
 public:
  // Receives an opened plaintext; its completion lets the session advance.
  using PlaintextCallback = std::function<Future<void>(crypto::Bytes plaintext)>;

  // `newKeyPair` is where base and ratchet key pairs come from (fresh
  // random pairs unless given).
  SessionCipher(std::shared_ptr<IdentityStore> identityStore, std::shared_ptr<PreKeyStore> preKeyStore,
                std::shared_ptr<SessionStore> sessionStore, DhKeyPairSource newKeyPair = {});
  ~SessionCipher();
  SessionCipher(const SessionCipher&) = delete;
  SessionCipher& operator=(const SessionCipher&) = delete;

  // Starts a new session with `peerId` and makes it current; earlier ones
  // stay behind it (five at most). InvalidKeyException "bad signed pre-key
  // signature" or "low-order X25519 key", UntrustedIdentityException
  // "identity key not trusted".
  Future<void> processBundle(std::string peerId, PreKeyBundle bundle);

  // The wire bytes of `plaintext` on the current session. NoSessionException
  // "no session with " + peer id without a session that can send.
  Future<crypto::Bytes> encrypt(std::string peerId, crypto::Bytes plaintext);

  // The plaintext of `payload` from `peerId`, returned once `onPlaintext`
  // has completed and the advanced session is stored.
  Future<crypto::Bytes> decrypt(std::string peerId, crypto::Bytes payload, PlaintextCallback onPlaintext);

 private:
  std::shared_ptr<detail::SessionCipherState> state_;
};

}  // namespace qm::double_ratchet
