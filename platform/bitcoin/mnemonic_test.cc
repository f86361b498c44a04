/*
 * Checks the BIP-39 functions against the published word list and vectors, then against hand-made
 * phrases and lengths at the edges of what is accepted. The vector test follows one row through
 * the whole chain, from entropy to phrase and back, then to the seed and the master key. The
 * remaining tests cover refusals with their messages and freshly generated phrases.
 */
#include "platform/bitcoin/mnemonic.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/bitcoin/hd_keys.h"
#include "platform/log/errors.h"
#include "testing/testdata.h"

namespace qm::bsv::bip39 {
namespace {

using nlohmann::json;

TEST(Bip39WordList, IsTheStandardEnglishList) {
  const auto& words = englishWords();
  EXPECT_EQ(words.front(), "abandon");
  EXPECT_EQ(words[1], "ability");
  EXPECT_EQ(words.back(), "zoo");
  // The phrase reader finds words by binary search, so an unsorted list would make it miss valid
  // words.
  EXPECT_TRUE(std::is_sorted(words.begin(), words.end()));
  // The compiled list equals the published file word for word.
  std::string file = testing::readTestdata("bip39/english.txt");
  std::size_t pos = 0;
  for (std::string_view w : words) {
    const std::size_t end = file.find('\n', pos);
    ASSERT_EQ(file.substr(pos, end - pos), w);
    pos = end + 1;
  }
}

// Entropy to phrase to seed (passphrase "TREZOR"), and the master key of the
// seed.
TEST(Bip39Vectors, EnglishEntropyPhraseSeedAndMasterKey) {
  json doc = json::parse(testing::readTestdata("bip39/vectors.json"));
  int checked = 0;
  for (const json& row : doc["english"]) {
    const Bytes entropy = fromHex(row[0].get<std::string>());
    const std::string phrase = row[1].get<std::string>();
    SCOPED_TRACE(phrase);
    EXPECT_EQ(entropyToMnemonic(entropy), phrase);
    EXPECT_EQ(toHex(mnemonicToEntropy(phrase).view()), row[0].get<std::string>());
    const crypto::SecretBytes seed = mnemonicToSeed(phrase, "TREZOR");
    EXPECT_EQ(toHex(seed.view()), row[2].get<std::string>());
    EXPECT_EQ(ExtendedPrivateKey::fromSeed(seed.view(), Network::mainnet).toString(), row[3].get<std::string>());
    ++checked;
  }
  // An exact count keeps a shortened or empty vector file from passing with few or no rows
  // checked.
  EXPECT_EQ(checked, 24);
}

TEST(Bip39, BadPhrasesAreRefusedWithTheirReason) {
  const std::string good = "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";
  EXPECT_TRUE(isValidMnemonic(good));
  // Case and extra white space do not matter.
  EXPECT_TRUE(isValidMnemonic("  Abandon abandon abandon abandon abandon abandon\tabandon abandon abandon abandon abandon ABOUT\n"));
  // The reason is a fragment that must occur in the error message, so each phrase has to fail for
  // the expected cause and not merely fail.
  struct Case {
    std::string phrase;
    const char* reason;
  };
  // The first two phrases use listed words only. The last of 12 words holds 7 entropy bits and the
  // 4 checksum bits, so swapping it alone is enough to break the checksum. The misspelt word also
  // shows that positions in messages count from 1.
  const Case cases[] = {
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon", "checksum"},
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon zebra", "checksum"},
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abuot", "word 12 is not in the word list"},
      {"abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about", "11"},
      {"", "not 0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.phrase);
    EXPECT_FALSE(isValidMnemonic(c.phrase));
    try {
      mnemonicToEntropy(c.phrase);
      // Records the failure without leaving the loop, so the other cases still run.
      ADD_FAILURE() << "accepted";
    } catch (const FormatError& e) {
      EXPECT_NE(e.message().find(c.reason), std::string::npos) << e.message();
    }
  }
}

TEST(Bip39, EntropyLengthsAndGeneration) {
  for (std::size_t bytes : {16u, 20u, 24u, 28u, 32u}) {
    const std::string phrase = entropyToMnemonic(Bytes(bytes, 0xA5));
    // Words are counted as spaces plus one: 16 bytes must give 12 words and 32 bytes 24.
    EXPECT_EQ(static_cast<std::size_t>(std::count(phrase.begin(), phrase.end(), ' ')) + 1, bytes * 3 / 4);
  }
  // 0 and 15 are too short, 17 is in range but not a multiple of 4, and 36 is a multiple of 4 but
  // too long.
  for (std::size_t bad : {0u, 15u, 17u, 36u}) EXPECT_THROW(entropyToMnemonic(Bytes(bad, 1)), ArgumentError) << bad;
  const std::string fresh = generateMnemonic(256);
  EXPECT_TRUE(isValidMnemonic(fresh));
  EXPECT_EQ(std::count(fresh.begin(), fresh.end(), ' '), 23);
  // Two draws of 128 random bits; a match by chance is negligibly unlikely, so equal phrases would
  // point to a source that repeats itself.
  EXPECT_NE(generateMnemonic(), generateMnemonic());
  EXPECT_THROW(generateMnemonic(100), ArgumentError);
}

}  // namespace
}  // namespace qm::bsv::bip39
