/*
 * Runs phrase generation, validation, the salt and the seed on a virtual event loop, finishing
 * each future before its result is compared. Most expectations come from outside the code under
 * test: the vector file, the word list in the test data and digests pinned with OpenSSL. The word
 * list loader is a static shared by the whole process, so a test that replaces it does so through
 * a scoped guard that puts the earlier function back.
 */
#include "app/services/crypto_utils.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/bitcoin/mnemonic.h"
#include "platform/crypto/bytes.h"
#include "platform/crypto/hash.h"
#include "platform/host/secure_storage.h"
#include "platform/log/errors.h"
#include "testing/testdata.h"

namespace qm::app {
namespace {

using json = nlohmann::json;

const char* const kUtilsPhrase =
    "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about";

// Puts a word list function in place for one test and the default back.
class WordResourceSwap {
 public:
  // The initialiser runs before the body, so the current loader is already in `saved_` when the
  // static is overwritten. The other order would lose the default.
  explicit WordResourceSwap(std::function<std::string()> load) : saved_(std::move(CryptoUtils::loadWordResource)) {
    CryptoUtils::loadWordResource = std::move(load);
  }
  // Running in the destructor, the restore also happens when an exception leaves the scope.
  // Without it, later tests in the same process would still see the substitute list.
  ~WordResourceSwap() { CryptoUtils::loadWordResource = std::move(saved_); }

 private:
  std::function<std::string()> saved_;
};

class CryptoUtilsTest : public ::testing::Test {
 protected:
  template <class T>
  T run(Future<T> f) {
    // Returns the future's value or lets its failure out as an exception; `failureOf` relies on
    // the second.
    return loop_->runUntilComplete(f);
  }
  bool valid(std::string_view phrase) { return run(CryptoUtils::validateWords(phrase)); }
  // The seed is a temporary that lives to the end of the full expression, so the view into it is
  // still good while `toHex` reads it.
  std::string seedHex(std::string_view phrase) { return crypto::toHex(run(CryptoUtils::toPbkdf2Seed(phrase)).view()); }
  template <class T>
  std::string failureOf(Future<T> f) {
    try {
      run(f);
    } catch (const std::exception& e) {
      return errorText(e);
    }
    // No expected error has this text, so a call that unexpectedly succeeds shows up as a plain
    // mismatch.
    return "no failure";
  }

  std::unique_ptr<EventLoop> loop_ = EventLoop::createVirtual();
};

TEST_F(CryptoUtilsTest, EveryEnglishVectorPhraseValidates) {
  const json doc = json::parse(qm::testing::readTestdata("bip39/vectors.json"));
  std::size_t rows = 0;
  std::size_t ran = 0;
  for (const auto& row : doc.at("english")) {
    ++rows;
    const std::string phrase = row.at(1).get<std::string>();
    EXPECT_TRUE(valid(phrase)) << phrase;
    ++ran;
  }
  // An empty "english" array would let the loop pass with nothing checked.
  EXPECT_GT(rows, 0u);
  EXPECT_EQ(ran, rows);
}

TEST_F(CryptoUtilsTest, PhrasesThatDoNotDecodeAreFalse) {
  struct Case {
    const char* name;
    std::string phrase;
  };
  // Twelve words carry 132 bits: 128 of entropy and 4 of checksum. "abandon" is word 0 and "about"
  // word 3, and the checksum of all-zero entropy is 3, so ending in "abandon" gives checksum 0 and
  // must fail. Eleven words carry 121 bits, which is no BIP-39 length. The rows with foreign words
  // have the right count, so it is the lookup that refuses them.
  const Case cases[] = {
      {"a wrong last word (checksum)",
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon"},
      {"another wrong last word", "legal winner thank year wave sausage worth useful legal winner thank zoo"},
      {"a word outside the list",
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abovee"},
      {"a word of another language's list",
       "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon abaisser"},
      {"eleven words", "abandon abandon abandon abandon abandon abandon abandon abandon abandon abandon about"},
      {"empty", ""},
      {"not UTF-8", "abandon \xff"},
  };
  for (const Case& c : cases) EXPECT_FALSE(valid(c.phrase)) << c.name;
}

TEST_F(CryptoUtilsTest, GeneratedPhrasesHaveTwelveWordsDifferAndValidate) {
  const crypto::SecretBytes first = run(CryptoUtils::generateMnemonic());
  const crypto::SecretBytes second = run(CryptoUtils::generateMnemonic());
  // Two draws of 128 random bits practically never agree, so equality here means a repeating
  // source and not bad luck.
  EXPECT_FALSE(first == second);
  for (const crypto::SecretBytes* phrase : {&first, &second}) {
    // The view points into the SecretBytes, which outlives it here; the stream below works on its
    // own copy.
    const std::string_view text = host::secretTextView(*phrase);
    std::istringstream words{std::string(text)};
    std::size_t count = 0;
    // Extraction skips any run of white space, so this counts words and says nothing about the
    // separators.
    for (std::string word; words >> word;) ++count;
    EXPECT_EQ(count, 12u);
    EXPECT_TRUE(valid(text));
  }
}

TEST_F(CryptoUtilsTest, TheWordResourceIsTheStandardEnglishList) {
  std::vector<std::string> expected;
  std::istringstream lines(qm::testing::readTestdata("bip39/english.txt"));
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty()) expected.push_back(line);
  }
  // 2048 is 2 to the 11th, one word for each 11-bit value. Checking it apart from the comparison
  // tells a damaged test data file from a wrong compiled-in list.
  EXPECT_EQ(expected.size(), 2048u);
  EXPECT_EQ(CryptoUtils::loadWordList(), expected);
}

TEST_F(CryptoUtilsTest, AWordListThatCannotBeHadFailsGenerationAndValidation) {
  struct Case {
    const char* name;
    std::function<std::string()> load;
    std::string generateError;
  };
  // The prefixes nest. An empty or blank list is reported as "Word list is empty" with only the
  // generation prefix, while a loader that throws, or a null one, also gets "Failed to load word
  // list" in between.
  const Case cases[] = {
      {"empty", [] { return std::string(); },
       "Exception: Failed to generate mnemonic: Exception: Word list is empty"},
      {"blank lines only", [] { return std::string("\n \n\r\n"); },
       "Exception: Failed to generate mnemonic: Exception: Word list is empty"},
      {"unreadable", []() -> std::string { throw NamedError("FileSystemException", "Cannot open file"); },
       "Exception: Failed to generate mnemonic: Exception: Failed to load word list: FileSystemException: Cannot "
       "open file"},
      {"missing", nullptr,
       "Exception: Failed to generate mnemonic: Exception: Failed to load word list: Bad state: no word list "
       "resource"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The guard lives for one pass of the loop, so each case starts from the default loader and
    // not from the previous case's.
    WordResourceSwap swap(c.load);
    EXPECT_EQ(failureOf(CryptoUtils::generateMnemonic()), c.generateError);
    // The phrase itself is valid, so the false comes from the list alone; validation reports it as
    // false where generation throws.
    EXPECT_FALSE(valid(kUtilsPhrase));
  }
  // Shows that the guards put the default back.
  EXPECT_TRUE(valid(kUtilsPhrase));
}

TEST_F(CryptoUtilsTest, SaltIsMnemonicAndThePassphrase) {
  EXPECT_EQ(CryptoUtils::salt(""), "mnemonic");
  EXPECT_EQ(CryptoUtils::salt("TREZOR"), "mnemonicTREZOR");
  EXPECT_EQ(CryptoUtils::salt(" x "), "mnemonic x ");
}

// The PBKDF2-HMAC-SHA-256 primitive under the seed is checked against RFC
// 7914 section 11's vectors once, in backup_cipher_test.cc (the same program).

// Pinned with OpenSSL's command line, which shares none of this code path:
//   openssl kdf -keylen 32 -kdfopt digest:SHA256 -kdfopt "pass:<phrase>"
//     -kdfopt salt:mnemonic -kdfopt iter:10000 PBKDF2
// (one command line)
// and, for text given as bytes (the decomposed accent below),
//   -kdfopt hexpass:63616665cc81206175206c616974 in place of pass:.
TEST_F(CryptoUtilsTest, TheIdentitySeedMatchesOpenSslsCommandLine) {
  EXPECT_EQ(seedHex(kUtilsPhrase), "2ab0d25f38c3760aee8f065ce4a14767767074ecf2e5f9e2b836fcf2b70f8437");
  EXPECT_EQ(seedHex("legal winner thank year wave sausage worth useful legal winner thank yellow"),
            "751161331fd80f9c3c323d721a0bc5a5116d1d7b7b1cd024bf4fa1eb332de173");
  // "café au lait" with a composed é, hashed as its NFKD (decomposed) form.
  EXPECT_EQ(seedHex("caf\xc3\xa9 au lait"), "3843607fb6aa1e7adb458656df189f8489d5f84951a2bb0275f67e1402240dc9");
}

TEST_F(CryptoUtilsTest, TheSeedFollowsThePhraseExactlyUpToNfkd) {
  struct Case {
    const char* name;
    std::string a;
    std::string b;
    bool same;
  };
  const std::string phrase = kUtilsPhrase;
  // `substr(8)` drops the first "abandon" and its space (7 + 1 characters), so the last row
  // rebuilds the phrase with just one extra space. NFKD splits the ligature into "f" and "i",
  // which makes that row equal to "fine".
  const Case cases[] = {
      {"the same phrase twice", phrase, phrase, true},
      {"a composed and a decomposed accent", "caf\xc3\xa9 au lait", "cafe\xcc\x81 au lait", true},
      {"a compatibility form (the ligature fi)", "\xef\xac\x81ne", "fine", true},
      {"a trailing space", phrase, phrase + " ", false},
      {"a leading space", phrase, " " + phrase, false},
      {"a capital letter", phrase, "A" + phrase.substr(1), false},
      {"two spaces between words", phrase, "abandon  " + phrase.substr(8), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(seedHex(c.a) == seedHex(c.b), c.same) << c.name;
  }
  EXPECT_EQ(run(CryptoUtils::toPbkdf2Seed(phrase)).size(), CryptoUtils::kSeedLength);
  // Not the BIP-39 seed, nor its first half.
  EXPECT_NE(seedHex(phrase), crypto::toHex(bsv::bip39::mnemonicToSeed(phrase).view()).substr(0, 64));
}

TEST_F(CryptoUtilsTest, TextThatIsNotUtf8FailsWithoutQuotingIt) {
  // The byte 0xFF never occurs in UTF-8. The readable word before it gives the second check
  // something to find if the error text quoted its input.
  const std::string error = failureOf(CryptoUtils::toPbkdf2Seed("secretword \xff"));
  EXPECT_NE(error.find("FormatException"), std::string::npos) << error;
  EXPECT_EQ(error.find("secretword"), std::string::npos) << error;
}

}  // namespace
}  // namespace qm::app
