/*
 * Converts between entropy and BIP-39 phrases by treating a phrase as a run of 11-bit word
 * indices, most significant bit first, with the checksum bits after the entropy. Reading a phrase
 * reverses that packing and recomputes the checksum from the recovered entropy. Seed derivation is
 * a separate path that works on the phrase's text and never looks at the word list.
 */
#include "platform/bitcoin/mnemonic.h"

#include <algorithm>
#include <vector>

#include "platform/crypto/hash.h"
#include "platform/crypto/random.h"
#include "platform/crypto/unicode.h"
#include "platform/log/errors.h"

namespace qm::bsv::bip39 {
namespace {

// Binary search, so the word list must stay sorted in byte order. The result is the word's 11-bit
// value, or -1 for a word not in the list.
int wordIndex(std::string_view word) {
  const auto& words = englishWords();
  auto it = std::lower_bound(words.begin(), words.end(), word);
  if (it == words.end() || *it != word) return -1;
  return static_cast<int>(it - words.begin());
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Runs of white space, also at the ends, produce no empty words. Only ASCII letters are
// lower-cased; other bytes pass through and then fail the list lookup.
std::vector<std::string> splitWords(std::string_view phrase) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < phrase.size()) {
    while (i < phrase.size() && isSpace(phrase[i])) ++i;
    std::size_t start = i;
    while (i < phrase.size() && !isSpace(phrase[i])) ++i;
    if (i > start) {
      std::string w(phrase.substr(start, i - start));
      for (char& c : w) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      }
      out.push_back(std::move(w));
    }
  }
  return out;
}

}  // namespace

std::string entropyToMnemonic(ByteView entropy) {
  const std::size_t n = entropy.size();
  if (n < 16 || n > 32 || n % 4 != 0) {
    throw ArgumentError::value(std::to_string(n), "entropy", "must be 16, 20, 24, 28 or 32 bytes");
  }
  const crypto::Bytes32 hash = crypto::sha256(entropy);
  // One checksum bit per 32 entropy bits: 16 bytes give 128 + 4 = 132 bits, which is 12 words of
  // 11 bits.
  const std::size_t bits = n * 8 + n / 4;  // entropy plus checksum
  // Reads entropy and hash as one bit string. The checksum is at most 8 bits long, so it comes
  // from the first hash byte alone.
  auto bitAt = [&](std::size_t i) -> int {
    const std::uint8_t byte = i < n * 8 ? entropy[i / 8] : hash[(i - n * 8) / 8];
    return (byte >> (7 - i % 8)) & 1;
  };
  std::string out;
  const auto& words = englishWords();
  for (std::size_t w = 0; w < bits / 11; ++w) {
    int index = 0;
    for (std::size_t b = 0; b < 11; ++b) index = (index << 1) | bitAt(w * 11 + b);
    if (!out.empty()) out.push_back(' ');
    out += words[static_cast<std::size_t>(index)];
  }
  return out;
}

std::string generateMnemonic(std::size_t strengthBits) {
  if (strengthBits % 32 != 0 || strengthBits < 128 || strengthBits > 256) {
    throw ArgumentError::value(std::to_string(strengthBits), "strengthBits", "must be 128, 160, 192, 224 or 256");
  }
  crypto::SecretBytes entropy = crypto::secureRandomSecret(strengthBits / 8);
  return entropyToMnemonic(entropy.view());
}

crypto::SecretBytes mnemonicToEntropy(std::string_view phrase) {
  const std::vector<std::string> words = splitWords(phrase);
  const std::size_t count = words.size();
  if (count < 12 || count > 24 || count % 3 != 0) {
    throw FormatError("a recovery phrase has 12, 15, 18, 21 or 24 words, not " + std::to_string(count));
  }
  // Every 3 words carry 33 bits, 32 of entropy and 1 of checksum, so the count check above keeps
  // these divisions exact. Twelve words give 132 bits, 4 of them checksum, and 16 bytes of
  // entropy.
  const std::size_t totalBits = count * 11;
  const std::size_t checksumBits = totalBits / 33;
  const std::size_t entropyBytes = (totalBits - checksumBits) / 8;
  std::vector<std::uint8_t> bits(totalBits);
  for (std::size_t w = 0; w < count; ++w) {
    const int index = wordIndex(words[w]);
    if (index < 0) throw FormatError("word " + std::to_string(w + 1) + " is not in the word list");
    for (std::size_t b = 0; b < 11; ++b) bits[w * 11 + b] = static_cast<std::uint8_t>((index >> (10 - b)) & 1);
  }
  crypto::SecretBytes entropy(entropyBytes);
  for (std::size_t i = 0; i < entropyBytes * 8; ++i) {
    // Bits are only ever ORed in, which relies on the buffer starting out as zeros.
    entropy.data()[i / 8] = static_cast<std::uint8_t>(entropy.data()[i / 8] | (bits[i] << (7 - i % 8)));
  }
  const crypto::Bytes32 hash = crypto::sha256(entropy.view());
  for (std::size_t i = 0; i < checksumBits; ++i) {
    if (bits[entropyBytes * 8 + i] != ((hash[i / 8] >> (7 - i % 8)) & 1)) {
      // The expanded bits spell out the entropy, so they are cleared on this exit as well as on
      // success.
      crypto::wipe(bits.data(), bits.size());
      throw FormatError("the recovery phrase's checksum does not match");
    }
  }
  crypto::wipe(bits.data(), bits.size());
  return entropy;
}

bool isValidMnemonic(std::string_view phrase) {
  try {
    mnemonicToEntropy(phrase);
    return true;
  } catch (const FormatError&) {
    return false;
  }
}

// The phrase is not passed through splitWords, so ASCII case and extra spaces change the seed even
// though mnemonicToEntropy ignores them.
crypto::SecretBytes mnemonicToSeed(std::string_view phrase, std::string_view passphrase) {
  std::string normalized = crypto::nfkd(phrase);
  std::string salt = "mnemonic" + crypto::nfkd(passphrase);
  crypto::SecretBytes seed =
      crypto::pbkdf2HmacSha512(crypto::textBytes(normalized), crypto::textBytes(salt), 2048, 64);
  // The derivation reads both strings, so they can be wiped only after it.
  crypto::wipe(normalized.data(), normalized.size());
  crypto::wipe(salt.data(), salt.size());
  return seed;
}

}  // namespace qm::bsv::bip39
