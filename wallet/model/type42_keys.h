#pragma once

// `Type42`: BRC-42 key derivation between two parties. Both compute the same
// child key from one party's private key, the other's public key and an
// invoice number:
//
//   shared  = compressed(otherPublic * ownPrivate)                 33 bytes
//   tweak   = HMAC-SHA-256(key = shared, data = UTF-8 invoice)     read big-endian
//   private child = (ownPrivate + tweak) mod n
//   public child  = otherPublic + (tweak mod n)*G
//
// The tweak is kept unreduced (it is recorded as such); only the two
// derivations reduce it. Stateless; shared secrets and tweaks live in wiped
// memory while a derivation runs.

#include <string_view>

#include "platform/crypto/bytes.h"
#include "platform/crypto/ec_keys.h"
#include "platform/crypto/secret.h"

namespace qm::wallet {

class Type42 {
 public:
  Type42() = delete;

  // The 33-byte compressed encoding of publicKey * privateKey. ArgumentError
  // "Invalid ECDH shared secret (point at infinity)" when the product is the
  // point at infinity.
  static crypto::SecretBytes sharedSecret(const crypto::PrivateKey& privateKey, const crypto::PublicKey& publicKey);

  // HMAC-SHA-256 keyed with the shared secret over the invoice number's UTF-8
  // bytes: 32 big-endian bytes, not reduced mod n.
  static crypto::Bytes32 tweak(crypto::ByteView sharedSecret, std::string_view invoiceNumber);

  // (privateKey + tweak) mod n, the tweak from the secret shared by privateKey
  // and counterpartyPublicKey. StateError "The type-42 tweak is 0 mod N: the
  // child key would be the anchor key" for a tweak that is 0 mod n.
  static crypto::PrivateKey deriveChildPrivate(const crypto::PrivateKey& privateKey,
                                               const crypto::PublicKey& counterpartyPublicKey,
                                               std::string_view invoiceNumber);

  // publicKey + (tweak mod n)*G, the tweak from the secret shared by
  // privateKey and publicKey. The same StateError for a zero tweak;
  // StateError "Derived child public key is the point at infinity" for a sum
  // that is.
  static crypto::PublicKey deriveChildPublic(const crypto::PublicKey& publicKey, const crypto::PrivateKey& privateKey,
                                             std::string_view invoiceNumber);
};

}  // namespace qm::wallet
