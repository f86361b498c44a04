/*
 * Derives an identity's key pair from its seed and, with the shared keychain secrets, builds the
 * stores that the session cipher works on. Deleting needs no opened object: the public identity
 * key alone gives the prefix to delete under.
 */
#include "app/services/peer_sessions/peer_sessions.h"

#include <utility>

#include "platform/p2p/peer_id.h"
#include "platform/value/hex.h"

namespace qm::app::peer_sessions {

namespace dr = double_ratchet;

std::string peerIdOf(const dr::IdentityKey& identity) {
  return p2p::PeerId::fromEd25519PublicKey(identity.bytes()).toText();
}

std::string peerSessionsPrefix(const dr::IdentityKey& identity) {
  return "peer_sessions_" + hexEncode(identity.bytes()) + "_";
}

// Later initialisers read the members because the parameters are already moved from, so
// `identity_` and `secrets_` must stay declared before `preKeys_` and `peerId_`.
PeerSessions::PeerSessions(dr::IdentityKeyPair identity, std::shared_ptr<KeychainSecrets> secrets)
    : identity_(std::move(identity)),
      secrets_(std::move(secrets)),
      preKeys_(std::make_shared<PeerPreKeyStore>(secrets_, identity_.identityKey())),
      peerId_(peerIdOf(identity_.identityKey())) {
  auto identityStore = std::make_shared<PeerIdentityStore>(identity_);
  auto sessionStore = std::make_shared<PeerSessionStore>(secrets_, identity_.identityKey());
  // `preKeys_` is copied, not moved: the cipher and `preKeyStore()` share one store object.
  cipher_ = std::make_unique<dr::SessionCipher>(std::move(identityStore), preKeys_, std::move(sessionStore));
}

Future<std::shared_ptr<PeerSessions>> PeerSessions::open(crypto::SecretBytes seed,
                                                          std::shared_ptr<KeychainSecrets> secrets) {
  dr::IdentityKeyPair identity = dr::IdentityKeyPair::fromSeed(seed.view());
  co_return std::make_shared<PeerSessions>(std::move(identity), std::move(secrets));
}

// Both arguments are taken by value, so they outlive the suspension.
Future<int> PeerSessions::deleteAll(std::shared_ptr<KeychainSecrets> secrets, dr::IdentityKey identity) {
  const int deleted = co_await secrets->deleteWithPrefix(peerSessionsPrefix(identity));
  co_return deleted;
}

}  // namespace qm::app::peer_sessions
