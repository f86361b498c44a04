#pragma once

// Hashes, HMACs and key derivation functions.
// Inputs are ByteView; fixed-size digests are std::array (bytes.h). Functions
// whose output is a key return SecretBytes.

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>

#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"

namespace qm::crypto {

Bytes32 sha256(ByteView data);
// SHA-256 of SHA-256.
Bytes32 sha256d(ByteView data);
Bytes64 sha512(ByteView data);
Bytes20 ripemd160(ByteView data);
// RIPEMD-160 of SHA-256.
Bytes20 hash160(ByteView data);

Bytes32 hmacSha256(ByteView key, ByteView data);
// The HMAC of the parts joined, without joining them.
Bytes32 hmacSha256(ByteView key, std::initializer_list<ByteView> parts);
Bytes64 hmacSha512(ByteView key, ByteView data);

// HKDF-SHA-256 (RFC 5869), extract then expand. `length` at most 255 * 32,
// otherwise ArgumentError.
SecretBytes hkdfSha256(ByteView inputKey, ByteView salt, ByteView info, std::size_t length);
// The two halves of HKDF separately (needed by handshake protocols).
Bytes32 hkdfSha256Extract(ByteView salt, ByteView inputKey);
SecretBytes hkdfSha256Expand(ByteView pseudoRandomKey, ByteView info, std::size_t length);

// PBKDF2 with HMAC-SHA-256 / HMAC-SHA-512. `iterations` >= 1.
SecretBytes pbkdf2HmacSha256(ByteView password, ByteView salt, uint32_t iterations, std::size_t length);
SecretBytes pbkdf2HmacSha512(ByteView password, ByteView salt, uint32_t iterations, std::size_t length);

// Incremental SHA-256: update() any number of times, then finish() once
// (after which the hasher is reset and may be reused).
class Sha256Hasher {
 public:
  Sha256Hasher();
  ~Sha256Hasher();
  Sha256Hasher(Sha256Hasher&&) noexcept;
  Sha256Hasher& operator=(Sha256Hasher&&) noexcept;
  Sha256Hasher(const Sha256Hasher& other);  // copies the running state
  Sha256Hasher& operator=(const Sha256Hasher& other);

  Sha256Hasher& update(ByteView data);
  Sha256Hasher& update(uint8_t byte);
  // Little-endian integers, as in Bitcoin serialisation.
  Sha256Hasher& updateLE32(uint32_t value);
  Sha256Hasher& updateLE64(uint64_t value);
  Bytes32 finish();
  // SHA-256 of the digest: the double hash of everything updated.
  Bytes32 finishDouble();
  void reset();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Incremental HMAC-SHA-256 (keyed once, fed in pieces).
class HmacSha256 {
 public:
  explicit HmacSha256(ByteView key);
  ~HmacSha256();
  HmacSha256(HmacSha256&&) noexcept;
  HmacSha256& operator=(HmacSha256&&) noexcept;
  HmacSha256(const HmacSha256&) = delete;
  HmacSha256& operator=(const HmacSha256&) = delete;

  HmacSha256& update(ByteView data);
  Bytes32 finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace qm::crypto
