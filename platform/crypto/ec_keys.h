#pragma once

// secp256k1 keys, point arithmetic, ECDH and scalars mod n.
//
// Private keys hold their 32 bytes in SecretBytes. Public keys are kept in the
// library's parsed form, so arithmetic and verification do not re-parse.
//
// Errors: malformed or out-of-range input is an ArgumentError; an operation
// whose result is the zero key or the point at infinity is a StateError.

#include <array>
#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>

#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"

namespace qm::crypto {

class PublicKey;

// ---- scalars mod n (n = the order of the curve) ----

// The order n, big-endian.
const Bytes32& curveOrder();
// A big-endian integer of any length reduced mod n.
Bytes32 reduceModN(ByteView bigEndian);
// (a + b) mod n; both inputs are reduced first.
Bytes32 addModN(const Bytes32& a, const Bytes32& b);
// (a * b) mod n; both inputs are reduced first.
Bytes32 multiplyModN(const Bytes32& a, const Bytes32& b);
// (n - a) mod n.
Bytes32 negateModN(const Bytes32& a);
// True for 32 bytes holding 1 .. n-1.
bool isValidScalar(ByteView scalar);

class PrivateKey {
 public:
  // 32 bytes holding 1 .. n-1; ArgumentError otherwise.
  static PrivateKey fromBytes(ByteView bytes);
  static PrivateKey fromHex(std::string_view hex);
  // A fresh key from the secure random source.
  static PrivateKey generate();

  // The 32 big-endian bytes.
  const SecretBytes& bytes() const { return secret_; }
  PublicKey publicKey() const;

  // key + tweak, for a tweak below n (BIP-32 style). A tweak of n or more is
  // an ArgumentError; a zero result a StateError.
  PrivateKey addTweak(const Bytes32& tweak) const;
  // key + (tweak mod n), for a tweak of any size read big-endian (Type-42
  // style: the tweak is not reduced by whoever computed it). A zero result is
  // a StateError.
  PrivateKey addTweakModN(ByteView tweak) const;

  // Constant-time.
  bool operator==(const PrivateKey& other) const { return secret_ == other.secret_; }

  // Test output never shows the key.
  friend void PrintTo(const PrivateKey& key, std::ostream* os);

 private:
  explicit PrivateKey(SecretBytes secret) : secret_(std::move(secret)) {}
  SecretBytes secret_;
};

class PublicKey {
 public:
  // SEC encoding: 33 bytes (02/03 prefix) or 65 bytes (04 prefix).
  // ArgumentError("publicKey", ...) for anything else or a point off the curve.
  static PublicKey fromBytes(ByteView encoded);
  // As fromBytes, also accepting the hybrid 65-byte forms (06/07 prefix) that
  // old transactions may carry.
  static PublicKey fromBytesLax(ByteView encoded);
  static PublicKey fromHex(std::string_view hex);
  static bool isValid(ByteView encoded);
  // scalar * G; the scalar must be 1 .. n-1.
  static PublicKey fromScalar(const Bytes32& scalar);
  // The generator G (the public key of the private key 1).
  static PublicKey generator();

  Bytes33 compressed() const;
  Bytes65 uncompressed() const;
  Bytes serialize(bool compressed) const;
  // Lower-case hex of the compressed form.
  std::string toHex() const;
  Bytes32 x() const;
  Bytes32 y() const;

  // Point addition; StateError when the sum is the point at infinity.
  PublicKey add(const PublicKey& other) const;
  // scalar * this; the scalar must be 1 .. n-1.
  PublicKey multiply(const Bytes32& scalar) const;
  // this + tweak*G for a tweak below n (ArgumentError otherwise).
  PublicKey addTweak(const Bytes32& tweak) const;
  // this + (tweak mod n)*G for a tweak of any size read big-endian.
  PublicKey addTweakModN(ByteView tweak) const;
  PublicKey negate() const;

  bool operator==(const PublicKey& other) const;

  friend void PrintTo(const PublicKey& key, std::ostream* os);

  // The library's parsed form (64 opaque bytes); for the crypto layer only.
  const std::array<uint8_t, 64>& raw() const { return raw_; }
  explicit PublicKey(const std::array<uint8_t, 64>& raw) : raw_(raw) {}

 private:
  std::array<uint8_t, 64> raw_{};
};

// ECDH that keeps the whole shared point: privateKey * publicKey. Callers that
// need the compressed encoding or x alone take it from the point.
PublicKey ecdhPoint(const PrivateKey& privateKey, const PublicKey& publicKey);

}  // namespace qm::crypto
