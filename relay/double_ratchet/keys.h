#pragma once

// The keys of peer sessions: X25519 public keys and key pairs for the
// Diffie-Hellman steps, and identities, whose Ed25519 key signs and whose
// X25519 twin (the same point on the other curve) takes part in X3DH.
//
// All values own their bytes. Private keys live in SecretBytes and have no
// text form; the public keys' text forms show lower-case hex.

#include <cstdint>
#include <string>

#include "platform/crypto/bytes.h"
#include "platform/crypto/curve25519.h"
#include "platform/crypto/secret.h"

namespace qm::double_ratchet {

// The type byte in front of an encoded X25519 public key.
inline constexpr std::uint8_t kDhKeyType = 0x05;

class DhPublicKey {
 public:
  // InvalidKeyException "an X25519 key is 32 bytes" for another length.
  explicit DhPublicKey(crypto::ByteView bytes);
  // From the 33-byte form (0x05 and the key); InvalidKeyException "not an
  // encoded X25519 key" for anything else.
  static DhPublicKey decode(crypto::ByteView encoded);

  const crypto::Bytes32& bytes() const { return bytes_; }
  // A fresh 33-byte array: 0x05, then the key.
  crypto::Bytes33 encode() const;
  // Compared in constant time.
  bool operator==(const DhPublicKey& other) const;
  // "DhPublicKey(" + hex + ")".
  std::string toString() const;

 private:
  crypto::Bytes32 bytes_{};
};

class DhKeyPair {
 public:
  // A fresh random pair.
  static DhKeyPair generate();
  // The pair whose public key is X25519 of the private key with the base
  // point (RFC 7748 clamping); the private bytes are kept as given.
  // InvalidKeyException "an X25519 private key is 32 bytes" for another length.
  static DhKeyPair fromPrivate(crypto::ByteView privateKey);
  // A stored pair, the public key not recomputed. InvalidKeyException "an
  // X25519 private key is 32 bytes" or "an X25519 key is 32 bytes".
  static DhKeyPair fromStorage(crypto::ByteView privateKey, crypto::ByteView publicKey);

  const crypto::SecretBytes& privateKey() const { return privateKey_; }
  const DhPublicKey& publicKey() const { return publicKey_; }

  // The 32-byte shared secret with a peer key; InvalidKeyException
  // "low-order X25519 key" when it would be all zeros.
  crypto::SecretBytes agree(const DhPublicKey& peer) const;

 private:
  DhKeyPair(crypto::SecretBytes privateKey, DhPublicKey publicKey)
      : privateKey_(std::move(privateKey)), publicKey_(std::move(publicKey)) {}
  crypto::SecretBytes privateKey_;
  DhPublicKey publicKey_;
};

class IdentityKey {
 public:
  // Copies the Ed25519 public key and computes its X25519 twin; the
  // failures of edPublicToX25519 (InvalidKeyException).
  explicit IdentityKey(crypto::ByteView edPublicKey);

  const crypto::Bytes32& bytes() const { return bytes_; }
  const DhPublicKey& dh() const { return dh_; }

  // Whether `signature` is this key's Ed25519 signature of `message`. False
  // for a signature that is not 64 bytes, and for any failure inside the
  // check; never throws.
  bool verify(crypto::ByteView message, crypto::ByteView signature) const;

  // The Ed25519 bytes alone decide (in constant time).
  bool operator==(const IdentityKey& other) const;
  // "IdentityKey(" + hex of the Ed25519 key + ")".
  std::string toString() const;

 private:
  crypto::Bytes32 bytes_{};
  DhPublicKey dh_;
};

class IdentityKeyPair {
 public:
  // The identity of a 32-byte seed: the Ed25519 pair of the seed (RFC 8032)
  // and the X25519 pair of the first 32 bytes of SHA-512 of the seed, whose
  // public key is the Ed25519 key's twin. The same seed always gives the
  // same identity. InvalidKeyException "an Ed25519 seed is 32 bytes";
  // StateError "Ed25519 to X25519 map disagrees" should the two halves not
  // belong together.
  static IdentityKeyPair fromSeed(crypto::ByteView seed);

  const crypto::Ed25519KeyPair& signingKeyPair() const { return signingKeyPair_; }
  const IdentityKey& identityKey() const { return identityKey_; }
  const DhKeyPair& dhKeyPair() const { return dhKeyPair_; }

  // The 64-byte Ed25519 signature of `message`.
  crypto::Bytes64 sign(crypto::ByteView message) const;

 private:
  IdentityKeyPair(crypto::Ed25519KeyPair signing, IdentityKey identity, DhKeyPair dh)
      : signingKeyPair_(std::move(signing)), identityKey_(std::move(identity)), dhKeyPair_(std::move(dh)) {}
  crypto::Ed25519KeyPair signingKeyPair_;
  IdentityKey identityKey_;
  DhKeyPair dhKeyPair_;
};

}  // namespace qm::double_ratchet
