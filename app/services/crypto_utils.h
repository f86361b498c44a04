#pragma once

// `CryptoUtils`: the application's helpers for recovery phrases, always
// English BIP-39 phrases: a new phrase, the check of a phrase, the BIP-39
// salt, and the identity seed of a phrase. (The wallet library has helpers
// of the same name for its own records, in qm::wallet; these are apart.)
//
// The BIP-39 encoding and decoding are platform/bitcoin's, over the English
// word list it compiles in from resources/bip39/english.txt. The word list
// is also reachable here as text through `loadWordResource`, and a phrase is
// only made or checked once that list loads, so that a word list that
// cannot be had fails these calls the one way the application reports it.
//
// The identity seed is PBKDF2-HMAC-SHA-256 of the NFKD phrase with the salt
// "mnemonic" (the BIP-39 salt of an empty pass phrase), 10,000 iterations,
// 32 bytes: the Ed25519 seed of the identity and of its peer identity. It
// is not the BIP-39 seed (HMAC-SHA-512, 2,048 iterations, 64 bytes); the
// two give different keys.
//
// Phrases and seeds are returned in SecretBytes; no failure text holds a
// phrase. General failures are NamedError "Exception".

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/future.h"
#include "platform/crypto/secret.h"

namespace qm::app {

class CryptoUtils {
 public:
  static constexpr std::uint32_t kSeedIterations = 10000;
  static constexpr std::size_t kSeedLength = 32;

  // Supplies the English BIP-39 word list as text, one word per line. By
  // default the list platform/bitcoin compiles in; tests put another
  // function here to make the list unavailable.
  static std::function<std::string()> loadWordResource;

  // A new phrase of 12 English words: 128 bits from the secure random source
  // and the BIP-39 checksum. Any failure, the word list's included, is
  // "Exception: Failed to generate mnemonic: " + the failure.
  static Future<crypto::SecretBytes> generateMnemonic();

  // True when every word of the phrase is on the English list and the
  // checksum is right; false for any phrase that does not decode, and when
  // the word list cannot be loaded. A failure outside the decoding is
  // "Exception: Failed to validate mnemonic: " + the failure.
  static Future<bool> validateWords(std::string_view phrase);

  // "mnemonic" followed by the pass phrase, unchanged.
  static std::string salt(std::string_view passphrase);

  // The 32-byte identity seed of the phrase (see above). The phrase is used
  // exactly as given apart from NFKD: no trimming, no change of case, so a
  // trailing space gives another seed. FormatError for text that is not
  // UTF-8.
  static Future<crypto::SecretBytes> toPbkdf2Seed(std::string_view phrase);

  // The words of the word list, loaded through loadWordResource. "Exception:
  // Word list is empty" when it holds no word; any other failure is
  // "Exception: Failed to load word list: " + the failure.
  static std::vector<std::string> loadWordList();
};

}  // namespace qm::app
