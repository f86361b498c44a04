#pragma once

// `PeerSessions`: the peer-session layer of one identity, opened from the
// identity's 32-byte seed (the seed the peer-to-peer worker derives its key
// from, so the session identity key is the network identity key): the
// identity key pair, the own pre-key store and the session cipher over the
// three keychain stores. Immutable once opened; every piece of state lives
// in the keychain under the identity's prefix.

#include <memory>
#include <string>

#include "app/services/peer_sessions/keychain_secrets.h"
#include "app/services/peer_sessions/peer_session_stores.h"
#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "relay/double_ratchet/keys.h"
#include "relay/double_ratchet/session_cipher.h"

namespace qm::app::peer_sessions {

// The peer id text of an identity key (its Ed25519 key as a libp2p peer id).
std::string peerIdOf(const double_ratchet::IdentityKey& identity);
// "peer_sessions_" + the 64 lower-case hex digits of the key + "_".
std::string peerSessionsPrefix(const double_ratchet::IdentityKey& identity);

class PeerSessions {
 public:
  // The layer of the seed's identity; reads nothing from the keychain.
  // InvalidKeyException "an Ed25519 seed is 32 bytes" for another length.
  static Future<std::shared_ptr<PeerSessions>> open(crypto::SecretBytes seed, std::shared_ptr<KeychainSecrets> secrets);
  // Deletes every entry under the identity's prefix; how many went.
  static Future<int> deleteAll(std::shared_ptr<KeychainSecrets> secrets, double_ratchet::IdentityKey identity);

  const double_ratchet::IdentityKeyPair& identityKeyPair() const { return identity_; }
  const std::shared_ptr<PeerPreKeyStore>& preKeyStore() const { return preKeys_; }
  double_ratchet::SessionCipher& cipher() const { return *cipher_; }
  const std::shared_ptr<KeychainSecrets>& secrets() const { return secrets_; }
  // peerIdOf the identity key.
  const std::string& peerId() const { return peerId_; }

  PeerSessions(double_ratchet::IdentityKeyPair identity, std::shared_ptr<KeychainSecrets> secrets);

 private:
  double_ratchet::IdentityKeyPair identity_;
  std::shared_ptr<KeychainSecrets> secrets_;
  std::shared_ptr<PeerPreKeyStore> preKeys_;
  std::unique_ptr<double_ratchet::SessionCipher> cipher_;
  std::string peerId_;
};

}  // namespace qm::app::peer_sessions
