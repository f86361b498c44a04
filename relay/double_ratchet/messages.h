#pragma once

// The two kinds of peer-session message. Every payload begins with the
// version byte 1 and a kind byte (1 ratchet message, 2 pre-key message).
//
// Ratchet message: u8 1 | u8 1 | encoded ratchet key (33) | u32 previous
// chain length | u32 message number | ciphertext (AES-256-CBC blocks, then
// the 32-byte HMAC-SHA-256 tag). The first 43 bytes are the header, which
// the tag authenticates.
// Pre-key message: u8 1 | u8 2 | sender's identity key (32) | encoded base
// key (33) | u32 signed pre-key id | u8 one-time present | [u32 one-time
// id] | the whole ratchet message.

#include <cstddef>
#include <cstdint>
#include <optional>

#include "platform/crypto/bytes.h"
#include "relay/double_ratchet/keys.h"

namespace qm::double_ratchet {

inline constexpr std::uint8_t kMessageVersion = 1;
inline constexpr std::uint8_t kRatchetMessageKind = 1;
inline constexpr std::uint8_t kPreKeyMessageKind = 2;
inline constexpr std::size_t kHeaderSize = 43;
inline constexpr std::size_t kTagSize = 32;
// One cipher block and the tag.
inline constexpr std::size_t kMinCiphertext = 48;

struct Header {
  DhPublicKey ratchetKey;
  std::uint32_t previousChainLength = 0;
  std::uint32_t messageNumber = 0;

  // The 43 header bytes, version and kind included.
  crypto::Bytes encode() const;
};

struct RatchetMessage {
  Header header;
  crypto::Bytes ciphertext;

  crypto::Bytes encode() const;
  // InvalidMessageException "unknown version", "not a ratchet message", "bad
  // ratchet key", "truncated" or "short ciphertext" (under 48 bytes).
  static RatchetMessage decode(crypto::ByteView bytes);
};

struct PreKeyMessage {
  IdentityKey identityKey;
  DhPublicKey baseKey;
  std::uint32_t signedPreKeyId = 0;
  std::optional<std::uint32_t> oneTimePreKeyId;
  RatchetMessage message;

  crypto::Bytes encode() const;
  // InvalidMessageException "unknown version", "not a pre-key message",
  // "bad flag", "truncated", the texts of a bad identity or base key, and
  // those of the ratchet message inside.
  static PreKeyMessage decode(crypto::ByteView bytes);
};

}  // namespace qm::double_ratchet
