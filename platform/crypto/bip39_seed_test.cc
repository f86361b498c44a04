// Recovery-phrase seeds: NFKD of phrase and pass phrase, then
// PBKDF2-HMAC-SHA-512 with the salt "mnemonic" + pass phrase.

#include <gtest/gtest.h>

#include <string>

#include "platform/crypto/hash.h"
#include "platform/crypto/unicode.h"
#include "platform/crypto/vectors_for_test.h"

namespace qm::crypto {
namespace {

SecretBytes seedOf(const std::string& phrase, const std::string& passphrase) {
  const std::string normalizedPhrase = nfkd(phrase);
  const std::string salt = "mnemonic" + nfkd(passphrase);
  return pbkdf2HmacSha512(textBytes(normalizedPhrase), textBytes(salt), 2048, 64);
}

TEST(Bip39SeedTest, EnglishVectors) {
  const auto vectors = test::loadVectors("bip39/vectors.json");
  int count = 0;
  for (const auto& v : vectors.at("english")) {
    EXPECT_EQ(toHex(seedOf(v.at(1).get<std::string>(), "TREZOR").view()), v.at(2).get<std::string>())
        << v.at(1).get<std::string>();
    ++count;
  }
  EXPECT_GT(count, 0);
}

// The other languages use accented letters, Hangul and ideographic spaces,
// which only come out right through NFKD. A few phrases per language are
// enough for that (each seed costs 2048 rounds).
TEST(Bip39SeedTest, OtherLanguagesNeedNfkd) {
  const auto vectors = test::loadVectors("bip39/vectors.json");
  for (const auto& [language, list] : vectors.items()) {
    if (language == "english") continue;
    for (std::size_t i = 0; i < list.size() && i < 4; ++i) {
      const auto& v = list.at(i);
      EXPECT_EQ(toHex(seedOf(v.at(1).get<std::string>(), "TREZOR").view()), v.at(2).get<std::string>())
          << language << ": " << v.at(1).get<std::string>();
    }
  }
}

}  // namespace
}  // namespace qm::crypto
