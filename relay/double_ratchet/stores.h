#pragma once

// What the session cipher keeps in the application's hands: the local
// identity and whom to trust, the pre-keys with the marks of used base
// keys, and one encoded session record per peer. The stores hold bytes and
// keys only; the cipher decodes a fresh record in every operation.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/crypto/secret.h"
#include "relay/double_ratchet/keys.h"
#include "relay/double_ratchet/pre_keys.h"

namespace qm::double_ratchet {

class IdentityStore {
 public:
  virtual ~IdentityStore() = default;
  virtual Future<IdentityKeyPair> identityKeyPair() = 0;
  // Whether `key` may be used for `peerId`.
  virtual Future<bool> isTrusted(std::string peerId, IdentityKey key) = 0;
  // Awaited after a newly started session with `peerId` has been stored.
  virtual Future<void> rememberIdentity(std::string peerId, IdentityKey key) = 0;
};

class PreKeyStore {
 public:
  virtual ~PreKeyStore() = default;
  virtual Future<std::optional<SignedPreKey>> loadSignedPreKey(std::uint32_t id) = 0;
  virtual Future<std::optional<OneTimePreKey>> loadOneTimePreKey(std::uint32_t id) = 0;
  virtual Future<void> removeOneTimePreKey(std::uint32_t id) = 0;
  // Whether a pre-key message with this pair already started a session.
  virtual Future<bool> isBaseKeyUsed(std::uint32_t signedPreKeyId, DhPublicKey baseKey) = 0;
  virtual Future<void> markBaseKeyUsed(std::uint32_t signedPreKeyId, DhPublicKey baseKey) = 0;
};

class SessionStore {
 public:
  virtual ~SessionStore() = default;
  // The encoded record of `peerId`, or nullopt.
  virtual Future<std::optional<crypto::SecretBytes>> loadSession(std::string peerId) = 0;
  // Replaces what was stored for `peerId`.
  virtual Future<void> storeSession(std::string peerId, crypto::SecretBytes record) = 0;
};

}  // namespace qm::double_ratchet
