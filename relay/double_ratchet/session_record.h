#pragma once

// The state of sessions with one peer and its stored form.
//
// A `SessionRecord` holds at most five `SessionState`s, the current one
// first. Each state holds the peer's identity, the associated data that
// every message tag covers, the X3DH base key that started it, the
// pre-keys the initiator used (until the first reply), and the Double
// Ratchet state. A record lives for one operation of the cipher: decoded
// from the session store, changed, encoded and stored again.
//
// Stored form: u8 version 1 | u32 state count | the states, current first.
// A state: identity key (32) | blob associated data | base key (32) | flag
// pending [u32 signed pre-key id | flag one-time [u32 one-time id]] | the
// ratchet state: own private key (32) | own public key (32) | optional peer
// ratchet key | root key (32) | optional sending chain key | optional
// receiving chain key | u32 send count | u32 receive count | u32 previous
// send count | u32 skipped count, each: ratchet key (32) | u32 message
// number | message key (32) | u8 previous count, each: key (32), oldest
// first. Keys in the record are raw 32 bytes.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"
#include "relay/double_ratchet/byte_io.h"
#include "relay/double_ratchet/keys.h"

namespace qm::double_ratchet {

inline constexpr std::size_t kMaxSessionStates = 5;
inline constexpr std::size_t kMaxPreviousRatchetKeys = 5;

// The pre-keys an initiator used, kept until the peer's first reply.
struct PendingPreKey {
  std::uint32_t signedPreKeyId = 0;
  std::optional<std::uint32_t> oneTimePreKeyId;
};

// How many message keys one step may skip and how many skipped keys a state
// keeps. The cipher allows none: messages arrive in order.
struct RatchetLimits {
  std::uint64_t maxSkip = 0;
  std::uint64_t maxSkippedKeys = 0;
};

// The text key of a skipped message key: hex of the ratchet key, ":", the
// message number in decimal.
std::string skippedKey(const DhPublicKey& ratchetKey, std::uint64_t messageNumber);

struct RatchetState {
  using Skipped = std::vector<std::pair<std::string, crypto::SecretBytes>>;  // insertion order

  RatchetState(DhKeyPair dhSelf, std::optional<DhPublicKey> dhRemote, crypto::SecretBytes rootKey,
               std::optional<crypto::SecretBytes> sendingChainKey, std::optional<crypto::SecretBytes> receivingChainKey,
               std::uint64_t sendCount, std::uint64_t receiveCount, std::uint64_t previousSendCount,
               Skipped skipped = {}, std::vector<DhPublicKey> previous = {})
      : dhSelf(std::move(dhSelf)),
        dhRemote(std::move(dhRemote)),
        rootKey(std::move(rootKey)),
        sendingChainKey(std::move(sendingChainKey)),
        receivingChainKey(std::move(receivingChainKey)),
        sendCount(sendCount),
        receiveCount(receiveCount),
        previousSendCount(previousSendCount),
        skipped(std::move(skipped)),
        previous(std::move(previous)) {}

  DhKeyPair dhSelf;
  std::optional<DhPublicKey> dhRemote;
  crypto::SecretBytes rootKey;
  std::optional<crypto::SecretBytes> sendingChainKey;
  std::optional<crypto::SecretBytes> receivingChainKey;
  std::uint64_t sendCount;
  std::uint64_t receiveCount;
  std::uint64_t previousSendCount;
  Skipped skipped;
  std::vector<DhPublicKey> previous;  // earlier peer ratchet keys, oldest first, at most 5

  // An independent copy, skipped keys in the same order.
  RatchetState copy() const { return *this; }

  // The skipped message key under `key`, or nullptr.
  const crypto::SecretBytes* findSkipped(const std::string& key) const;
  // Stores a skipped key (an existing entry keeps its place).
  void putSkipped(std::string key, crypto::SecretBytes messageKey);
  // Removes and returns the skipped key under `key`, if there is one.
  std::optional<crypto::SecretBytes> takeSkipped(const std::string& key);

  void write(ByteWriter& writer) const;
  static RatchetState read(ByteReader& reader);
};

struct SessionState {
  IdentityKey remoteIdentity;
  crypto::Bytes associatedData;  // initiator's Ed25519 key, then the responder's
  DhPublicKey baseKey;           // the initiator's X3DH ephemeral key
  std::optional<PendingPreKey> pending;
  RatchetState ratchet;

  void write(ByteWriter& writer) const;
  // InvalidMessageException or InvalidKeyException for bytes that do not
  // form a state.
  static SessionState read(ByteReader& reader);
};

class SessionRecord {
 public:
  SessionRecord() = default;

  const std::vector<SessionState>& states() const { return states_; }
  std::vector<SessionState>& states() { return states_; }
  // The current state, or nullptr when there is none.
  SessionState* current() { return states_.empty() ? nullptr : &states_.front(); }
  const SessionState* current() const { return states_.empty() ? nullptr : &states_.front(); }

  // Puts a new state first; the states after the fifth are dropped.
  void promote(SessionState state);
  // Moves the state at `index` to the front; nothing is dropped.
  void promote(std::size_t index);
  // Puts a new state second (first when the record is empty), so the
  // current state stays current; the states after the fifth are dropped.
  void keep(SessionState state);

  crypto::SecretBytes encode() const;
  // InvalidMessageException "unknown session record version", "truncated",
  // "trailing bytes", "bad flag"; InvalidKeyException for a bad identity or
  // key pair.
  static SessionRecord decode(crypto::ByteView bytes);

 private:
  void trim();
  std::vector<SessionState> states_;
};

}  // namespace qm::double_ratchet
