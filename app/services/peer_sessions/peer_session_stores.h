#pragma once

// The stores the session cipher works on for one identity, all of them in
// keychain entries under the identity's prefix P (peerSessionsPrefix):
//
//   P + "signed"      {"next": id, "keys": {"<id>": {"key": base64 of the
//                     104-byte stored signed pre-key, "replaced": ms}}}
//   P + "one_time"    {"next": id, "keys": {"<id>": {"key": base64 of the
//                     36-byte stored one-time pre-key, "at": ms}}}
//   P + "base_keys"   {"<signed pre-key id>": [base64 of 32-byte base keys]}
//   P + "session_" + peer id   base64 of the peer's session record
//
// Ids start at 1; an absent "signed" or "one_time" entry reads as "next" 1
// and no keys, a stored object laid over those defaults member by member.
// Nothing is cached: every operation reads the keychain afresh (so two
// stores over one identity see each other's writes), and every write
// rewrites one whole entry. The pre-key store's writing operations take one
// lock, so the upkeep pass and a session start never overwrite each other's
// changes; reads take none. Keychain failures, malformed JSON and malformed
// key encodings reach the caller unchanged, and no failure text carries an
// entry's content.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/peer_sessions/keychain_secrets.h"
#include "platform/async/async_mutex.h"
#include "platform/async/future.h"
#include "relay/double_ratchet/keys.h"
#include "relay/double_ratchet/pre_keys.h"
#include "relay/double_ratchet/stores.h"

namespace qm {
class Value;
}

namespace qm::app::peer_sessions {

// The own identity and the trust rule: a peer's key is trusted exactly for
// the peer id it makes. Nothing about peers is stored.
class PeerIdentityStore final : public double_ratchet::IdentityStore {
 public:
  explicit PeerIdentityStore(double_ratchet::IdentityKeyPair pair) : pair_(std::move(pair)) {}

  Future<double_ratchet::IdentityKeyPair> identityKeyPair() override;
  // True exactly when peerIdOf(key) is the address.
  Future<bool> isTrusted(std::string address, double_ratchet::IdentityKey key) override;
  // Does nothing.
  Future<void> rememberIdentity(std::string address, double_ratchet::IdentityKey key) override;

 private:
  double_ratchet::IdentityKeyPair pair_;
};

// One session record per peer, under P + "session_" + the peer id.
class PeerSessionStore final : public double_ratchet::SessionStore {
 public:
  PeerSessionStore(std::shared_ptr<KeychainSecrets> secrets, const double_ratchet::IdentityKey& identity);

  // The stored record, or none.
  Future<std::optional<crypto::SecretBytes>> loadSession(std::string address) override;
  Future<void> storeSession(std::string address, crypto::SecretBytes record) override;

 private:
  std::shared_ptr<KeychainSecrets> secrets_;
  std::string prefix_;
};

class PeerPreKeyStore final : public double_ratchet::PreKeyStore {
 public:
  // A replaced signed pre-key stays loadable this long after its
  // replacement; a one-time pre-key this long after it was made.
  static constexpr std::int64_t kReplacedSignedPreKeyLifeMs = 35LL * 24 * 3600 * 1000;
  static constexpr std::int64_t kOneTimePreKeyLifeMs = 60LL * 24 * 3600 * 1000;

  PeerPreKeyStore(std::shared_ptr<KeychainSecrets> secrets, const double_ratchet::IdentityKey& identity);

  // The signed pre-key with the largest id, or none.
  Future<std::optional<double_ratchet::SignedPreKey>> newestSignedPreKey();
  Future<std::optional<double_ratchet::SignedPreKey>> loadSignedPreKey(std::uint32_t id) override;
  // Marks every current key replaced now and stores a new one signed by the
  // identity under "next"; the new key.
  Future<double_ratchet::SignedPreKey> rotateSignedPreKey(double_ratchet::IdentityKeyPair identity);
  // Stores `count` new keys with consecutive ids from "next", made at one
  // instant; the keys in id order.
  Future<std::vector<double_ratchet::OneTimePreKey>> addOneTimePreKeys(std::uint32_t count);
  Future<int> oneTimePreKeyCount();
  Future<std::optional<double_ratchet::OneTimePreKey>> loadOneTimePreKey(std::uint32_t id) override;
  // Writes only when the key was there.
  Future<void> removeOneTimePreKey(std::uint32_t id) override;
  // Records the base key once under the signed pre-key id.
  Future<void> markBaseKeyUsed(std::uint32_t signedPreKeyId, double_ratchet::DhPublicKey baseKey) override;
  // False when the id has no record.
  Future<bool> isBaseKeyUsed(std::uint32_t signedPreKeyId, double_ratchet::DhPublicKey baseKey) override;
  // Removes signed pre-keys replaced at least 35 days ago with their base
  // keys, and one-time pre-keys made at least 60 days ago; how many entries
  // went. The current signed pre-key is never removed.
  Future<int> prune();

 private:
  // The entry parsed as a JSON object; an empty object when absent.
  Future<Value> read(std::string key);
  Future<void> write(std::string key, const Value& object);
  Future<Value> signedEntry();
  Future<Value> oneTimeEntry();
  std::string signedKey() const { return prefix_ + "signed"; }
  std::string oneTimeKey() const { return prefix_ + "one_time"; }
  std::string baseKeysKey() const { return prefix_ + "base_keys"; }

  std::shared_ptr<KeychainSecrets> secrets_;
  std::string prefix_;
  AsyncMutex lock_;
};

}  // namespace qm::app::peer_sessions
