#pragma once

// `OneTimeKeyItem`: a one-time pre-key as it is published in the claim
// mailbox, signed by the identity so that a peer who claims it can tell it
// belongs to the identity it wants to reach. Message form, 102 bytes:
//
//   u8 version 1 | u32 id (big-endian) | encoded public key (33: 0x05 and
//   the X25519 key) | Ed25519 signature (64)
//
// The signature covers "peer-sessions/1 one-time pre-key", the id and the
// encoded key. Only public halves are carried.

#include <cstdint>
#include <optional>

#include "platform/async/future.h"
#include "platform/crypto/bytes.h"
#include "relay/double_ratchet/keys.h"
#include "relay/double_ratchet/pre_keys.h"

namespace qm::app::peer_sessions {

class OneTimeKeyItem {
 public:
  static constexpr std::size_t kSize = 102;
  static constexpr std::uint8_t kVersion = 1;

  OneTimeKeyItem(std::uint32_t id, double_ratchet::DhPublicKey key, crypto::Bytes64 signature)
      : id_(id), key_(std::move(key)), signature_(signature) {}

  // The item of the key's public half, signed by the identity.
  static Future<OneTimeKeyItem> sign(const double_ratchet::IdentityKeyPair& identity,
                                     const double_ratchet::OneTimePreKey& key);
  // The item of a well-formed 102-byte message, or none.
  static std::optional<OneTimeKeyItem> decode(crypto::ByteView bytes);
  // The bytes the signature covers.
  static crypto::Bytes signedBytes(std::uint32_t id, const double_ratchet::DhPublicKey& key);

  // Whether the signature is the identity's over this id and key.
  Future<bool> verify(const double_ratchet::IdentityKey& identity) const;
  // The 102-byte message form.
  crypto::Bytes encode() const;

  std::uint32_t id() const { return id_; }
  const double_ratchet::DhPublicKey& key() const { return key_; }
  const crypto::Bytes64& signature() const { return signature_; }

 private:
  std::uint32_t id_;
  double_ratchet::DhPublicKey key_;
  crypto::Bytes64 signature_;
};

}  // namespace qm::app::peer_sessions
