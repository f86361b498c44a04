#pragma once

// Ed25519 signatures, X25519 key agreement, the conversion of Ed25519 keys to
// X25519 keys, and the NaCl box (X25519 + XSalsa20-Poly1305), on libsodium.

#include "platform/crypto/bytes.h"
#include "platform/crypto/secret.h"

namespace qm::crypto {

class Ed25519KeyPair {
 public:
  // From a 32-byte seed (RFC 8032's private key); ArgumentError otherwise.
  static Ed25519KeyPair fromSeed(ByteView seed);
  static Ed25519KeyPair generate();

  const SecretBytes& seed() const { return seed_; }
  const Bytes32& publicKey() const { return publicKey_; }
  // seed || public key (64 bytes), the form libp2p's key protobuf carries.
  SecretBytes secretKey() const;
  Bytes64 sign(ByteView message) const;

 private:
  Ed25519KeyPair() = default;
  SecretBytes seed_;
  Bytes32 publicKey_{};
};

// RFC 8032 verification (canonical encodings only). Wrong lengths give false.
bool ed25519Verify(ByteView publicKey, ByteView message, ByteView signature);

// X25519 (RFC 7748). ArgumentError for wrong lengths, and when the result is
// all zeros (a low-order peer key: the agreement would carry no secret).
SecretBytes x25519(ByteView secretKey, ByteView peerPublicKey);
Bytes32 x25519PublicKey(ByteView secretKey);

// Ed25519 public key to its X25519 (Montgomery) form; ArgumentError when the
// key is not a valid point.
Bytes32 ed25519PublicToX25519(ByteView edPublicKey);
// The X25519 secret of an Ed25519 key pair: the first 32 bytes of SHA-512 of
// the seed, clamped (bits 0-2 of byte 0 and bit 7 of byte 31 cleared, bit 6
// of byte 31 set).
SecretBytes ed25519SecretToX25519(const Ed25519KeyPair& keyPair);
// The same from the 32-byte seed alone (ArgumentError for another length).
SecretBytes ed25519SeedToX25519(ByteView seed);

inline constexpr std::size_t kBoxNonceSize = 24;
inline constexpr std::size_t kBoxMacSize = 16;

// crypto_box_easy: MAC || ciphertext.
Bytes naclBoxSeal(ByteView message, ByteView nonce, ByteView recipientPublicKey, const SecretBytes& senderSecretKey);
// DecryptionError (cipher.h) when the box does not open.
Bytes naclBoxOpen(ByteView box, ByteView nonce, ByteView senderPublicKey, const SecretBytes& recipientSecretKey);

// A box between one own secret key and one peer public key, with the shared
// key precomputed once (crypto_box_beforenm); the bytes equal those of
// naclBoxSeal / naclBoxOpen with the same keys.
class NaclBox {
 public:
  // ArgumentError for wrong lengths or a low-order peer key.
  NaclBox(ByteView peerPublicKey, const SecretBytes& ownSecretKey);

  Bytes seal(ByteView message, ByteView nonce) const;
  // DecryptionError when the box does not open.
  Bytes open(ByteView box, ByteView nonce) const;

 private:
  SecretBytes shared_;
};

}  // namespace qm::crypto
