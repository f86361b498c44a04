#pragma once

// The 32-byte hash value and the 80-byte block header.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/bitcoin/bytes.h"
#include "platform/log/errors.h"

namespace qm::bsv {

// A hash text longer than 64 digits. Text form "HashStringSizeException: <message>".
class HashStringSizeException : public NamedError {
 public:
  explicit HashStringSizeException(std::string message)
      : NamedError("HashStringSizeException", std::move(message)) {}
};

// A 32-byte double SHA-256 digest, kept in digest (internal) order; its text
// is the display order.
class Hash {
 public:
  Hash() = default;  // zero
  explicit Hash(const Hash256& bytes) : bytes_(bytes) {}
  // Exactly 32 bytes; ArgumentError "Invalid hash length: <n>, expected: 32".
  static Hash fromBytes(ByteView bytes);
  // Display text: an optional "0x", at most 64 hex digits (shorter texts are
  // padded on the left with zeros). HashStringSizeException when longer,
  // FormatError "Invalid hex string: <padded>" for a non-hex digit.
  static Hash fromHex(std::string_view text);
  static Hash zero() { return Hash(); }

  const Hash256& bytes() const { return bytes_; }
  // 64 lower-case digits, display order.
  std::string toString() const { return hashToDisplayHex(bytes_); }

  bool operator==(const Hash&) const = default;
  auto operator<=>(const Hash&) const = default;

 private:
  Hash256 bytes_{};
};

struct BlockHeader {
  static constexpr std::size_t kSize = 80;

  std::uint32_t version = 0;
  Hash prevBlock;
  Hash merkleRoot;
  std::uint32_t timestamp = 0;  // seconds since 1970-01-01 UTC
  std::uint32_t bits = 0;
  std::uint32_t nonce = 0;

  // The 80 bytes: version, previous hash, merkle root, time, bits, nonce, the
  // integers little-endian and the hashes in internal order.
  Bytes serialize() const;
  // Reads the first 80 bytes (further bytes are ignored). FormatError
  // "Insufficient data for block header: need 80, got <n>" when fewer.
  static BlockHeader deserialize(ByteView bytes);
  // Double SHA-256 of the 80 bytes.
  Hash hash() const;

  bool operator==(const BlockHeader&) const = default;
};

}  // namespace qm::bsv
