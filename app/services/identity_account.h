#pragma once

// `IdentityAccount`: one identity of the user. An identity is nothing but a
// recovery phrase: its Ed25519 key pair (the signing handle), the public key
// that names it and its peer identity are all derived from the phrase each
// time it is made:
//
//   seed       = CryptoUtils::toPbkdf2Seed(phrase)      (32 bytes)
//   key pair   = Ed25519 from that seed (RFC 8032)
//   publicKey  = lower-case hex of the 32-byte public key (64 digits)
//
// Its keychain form is the JSON text {"seed_words": phrase}. The phrase is
// kept exactly as it was given (never normalised) and, like the seed, only
// in wiped memory; the JSON form is meant for the secure store alone. No
// text form, log line or error of this class holds the phrase, the seed or
// the private key: the only thing it ever shows is the public key.

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/future.h"
#include "platform/crypto/curve25519.h"
#include "platform/crypto/secret.h"

namespace qm::app {

class IdentityAccount {
 public:
  // The account of a phrase (not checked against the word list here):
  // derives the seed and the key pair. FormatError for text that is not
  // UTF-8 (naming no part of it).
  static Future<IdentityAccount> fromPhrase(crypto::SecretBytes phrase);

  // The account of a keychain entry's text: none when "seed_words" is absent
  // or null, or when the phrase fails the English BIP-39 check (checksum
  // included). A text that is not JSON, JSON that is not an object, or a
  // "seed_words" that is not text fails with FormatError, whose message
  // says which of these it is and quotes nothing of the entry.
  static Future<std::optional<IdentityAccount>> fromJSON(crypto::SecretBytes text);

  // {"seed_words": phrase} as JSON text, in wiped memory.
  crypto::SecretBytes toJSON() const;

  // The phrase as it was given or stored (UTF-8 text).
  const crypto::SecretBytes& seedWords() const { return seedWords_; }
  // 64 lower-case hex digits.
  const std::string& publicKey() const { return publicKey_; }
  // The signing handle; its seed is the identity seed.
  const crypto::Ed25519KeyPair& keyPair() const { return keyPair_; }
  const crypto::SecretBytes& seed() const { return keyPair_.seed(); }

  // The 64-byte Ed25519 signature (RFC 8032) of the bytes that `hex` spells,
  // under the identity key. An account made here always holds its key, so
  // there is always a signature. FormatError for text that is not hex.
  Future<crypto::Bytes64> sign(std::string hex) const;

  // "IdentityAccount(<publicKey>)".
  std::string toString() const;
  // Test output shows the public key only.
  friend void PrintTo(const IdentityAccount& account, std::ostream* os);

 private:
  IdentityAccount(crypto::SecretBytes seedWords, crypto::Ed25519KeyPair keyPair);

  crypto::SecretBytes seedWords_;
  crypto::Ed25519KeyPair keyPair_;
  std::string publicKey_;
};

}  // namespace qm::app
