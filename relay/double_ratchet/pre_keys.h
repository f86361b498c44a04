#pragma once

// What an identity publishes so that others can start sessions with it
// while it is away: a signed pre-key (an X25519 pair whose public key the
// identity signs), one-time pre-keys (each used for one session start), and
// the pre-key bundle that carries the public halves.
//
// Bundle, 135 bytes without a one-time pre-key, 172 with one:
//   u8 version 2 | identity key (32, Ed25519) | u32 signed pre-key id |
//   encoded signed pre-key (33) | signature (64) | u8 one-time present |
//   [u32 one-time id | encoded one-time pre-key (33)]
// Stored signed pre-key, 104 bytes: u32 id | private key (32) | signature
// (64) | u32 creation time in whole seconds since the Unix epoch.
// Stored one-time pre-key, 36 bytes: u32 id | private key (32).

#include <cstdint>
#include <optional>
#include <vector>

#include "platform/crypto/bytes.h"
#include "platform/log/datetime.h"
#include "relay/double_ratchet/keys.h"

namespace qm::double_ratchet {

// The fixed texts that separate the protocol's uses of its key derivations
// and signatures; always these four.
class ProtocolInfo {
 public:
  ProtocolInfo();
  const crypto::Bytes& x3dhInfo() const { return x3dhInfo_; }                  // "peer-sessions/1 X3DH"
  const crypto::Bytes& ratchetInfo() const { return ratchetInfo_; }            // "peer-sessions/1 Ratchet"
  const crypto::Bytes& messageKeysInfo() const { return messageKeysInfo_; }    // "peer-sessions/1 MessageKeys"
  const crypto::Bytes& signedPreKeyInfo() const { return signedPreKeyInfo_; }  // "peer-sessions/1 signed pre-key"

 private:
  crypto::Bytes x3dhInfo_;
  crypto::Bytes ratchetInfo_;
  crypto::Bytes messageKeysInfo_;
  crypto::Bytes signedPreKeyInfo_;
};

// The 67 bytes an identity signs for a signed pre-key: the signed pre-key
// info text, the u32 id and the encoded key.
crypto::Bytes signedPreKeyMessage(const ProtocolInfo& info, std::uint32_t id, const DhPublicKey& signedPreKey);

class SignedPreKey {
 public:
  SignedPreKey(std::uint32_t id, DhKeyPair keyPair, crypto::Bytes64 signature, DateTime createdAt)
      : id_(id), keyPair_(std::move(keyPair)), signature_(signature), createdAt_(createdAt) {}

  // A fresh pair signed by `identity`.
  static SignedPreKey generate(const IdentityKeyPair& identity, std::uint32_t id, DateTime createdAt);

  std::uint32_t id() const { return id_; }
  const DhKeyPair& keyPair() const { return keyPair_; }
  const crypto::Bytes64& signature() const { return signature_; }
  DateTime createdAt() const { return createdAt_; }

  // Whether the signature is `identity`'s over this key's signed text.
  bool verify(const IdentityKey& identity) const;

  // The stored form (104 bytes), the creation time cut to whole seconds.
  crypto::SecretBytes encode() const;
  // InvalidMessageException "truncated" or "trailing bytes".
  static SignedPreKey decode(crypto::ByteView bytes);

 private:
  std::uint32_t id_;
  DhKeyPair keyPair_;
  crypto::Bytes64 signature_;
  DateTime createdAt_;
};

class OneTimePreKey {
 public:
  OneTimePreKey(std::uint32_t id, DhKeyPair keyPair) : id_(id), keyPair_(std::move(keyPair)) {}

  static OneTimePreKey generate(std::uint32_t id);
  // `count` fresh keys with consecutive ids from `firstId`, in id order.
  static std::vector<OneTimePreKey> generateMany(std::uint32_t firstId, std::uint32_t count);

  std::uint32_t id() const { return id_; }
  const DhKeyPair& keyPair() const { return keyPair_; }

  // The stored form (36 bytes).
  crypto::SecretBytes encode() const;
  // InvalidMessageException "truncated" or "trailing bytes".
  static OneTimePreKey decode(crypto::ByteView bytes);

 private:
  std::uint32_t id_;
  DhKeyPair keyPair_;
};

class PreKeyBundle {
 public:
  // ArgumentError "a one-time pre-key needs its id, and the other way round"
  // when only one of the two is given.
  PreKeyBundle(IdentityKey identityKey, std::uint32_t signedPreKeyId, DhPublicKey signedPreKey,
               crypto::Bytes signedPreKeySignature, std::optional<std::uint32_t> oneTimePreKeyId = std::nullopt,
               std::optional<DhPublicKey> oneTimePreKey = std::nullopt);

  // A bundle of the signed pre-key alone.
  static PreKeyBundle of(const IdentityKey& identityKey, const SignedPreKey& signedPreKey);

  const IdentityKey& identityKey() const { return identityKey_; }
  std::uint32_t signedPreKeyId() const { return signedPreKeyId_; }
  const DhPublicKey& signedPreKey() const { return signedPreKey_; }
  const crypto::Bytes& signedPreKeySignature() const { return signedPreKeySignature_; }
  const std::optional<std::uint32_t>& oneTimePreKeyId() const { return oneTimePreKeyId_; }
  const std::optional<DhPublicKey>& oneTimePreKey() const { return oneTimePreKey_; }

  // Whether the identity signed this signed pre-key under this id. The
  // one-time pre-key is not covered. Never throws.
  bool verify() const;

  // The signature is written as held.
  crypto::Bytes encode() const;
  // InvalidMessageException "unknown bundle version", "bad flag",
  // "truncated", "trailing bytes"; InvalidKeyException from the identity key
  // or "not an encoded X25519 key".
  static PreKeyBundle decode(crypto::ByteView bytes);

 private:
  IdentityKey identityKey_;
  std::uint32_t signedPreKeyId_;
  DhPublicKey signedPreKey_;
  crypto::Bytes signedPreKeySignature_;
  std::optional<std::uint32_t> oneTimePreKeyId_;
  std::optional<DhPublicKey> oneTimePreKey_;
};

}  // namespace qm::double_ratchet
