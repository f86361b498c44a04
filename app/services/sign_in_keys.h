#pragma once

// `SignInKeys`: the key an identity signs in to one web site with. Each site
// gets an Ed25519 key of its own, so that no two sites can tell they see the
// same person, while one site sees the same key at every sign-in:
//
//   site seed  = HKDF-SHA-256(ikm = the identity seed, salt = "VUMB-v2",
//                             info = "site key\n" + domain, 32 bytes)
//   key pair   = Ed25519 from the site seed (RFC 8032)
//   public key = lower-case hex of its 32 bytes (64 digits)
//
// The domain enters the info exactly as given (a challenge carries it in
// lower case already). Seeds stay in wiped memory; nothing here keeps state
// or writes a log line.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/crypto/bytes.h"
#include "platform/crypto/curve25519.h"
#include "platform/crypto/secret.h"

namespace qm::app {

class SignInKeys {
 public:
  static constexpr std::size_t kSiteSeedSize = 32;

  // The 32-byte site seed of the identity seed for the domain.
  static crypto::SecretBytes siteSeed(crypto::ByteView identitySeed, std::string_view domain);
  // The Ed25519 key pair of the site seed.
  static crypto::Ed25519KeyPair siteKeyPair(crypto::ByteView identitySeed, std::string_view domain);
  // The public key's lower-case hex.
  static std::string publicKeyHex(const crypto::Ed25519KeyPair& keyPair);

  // The extract-and-expand the site seed is made by, with every input open
  // (so the derivation itself can be held against published vectors).
  // ArgumentError for a length above 255 * 32.
  static crypto::SecretBytes derive(crypto::ByteView inputKey, crypto::ByteView salt, crypto::ByteView info,
                                    std::size_t length);
};

}  // namespace qm::app
