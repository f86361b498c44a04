/*
 * Table-driven tests of PaymentKeyText: reading a key out of free text, writing one and reading it
 * back, and the rules for keys that name a network or none. Each table row is one case, and its
 * name or network is printed when an expectation fails. The tests share the key constants below
 * and keep no other state.
 */
#include "app/services/payment_key_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace qm::app {
namespace {

const std::string kKey = "02" + std::string(64, 'a');
// Capital digits on purpose: paired with kLowerOfUpper, it shows that parse returns lower-case hex
// whatever the case of the text.
const std::string kUpperKey = "03" + std::string(64, 'B');
const std::string kLowerOfUpper = "03" + std::string(64, 'b');

TEST(PaymentKeyText, ParseReadsTheFirstKeyAndItsNetworkWord) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<ParsedPaymentKey> expected;
  };
  // A bad neighbour of the key and a bad network word have different results. A letter or digit
  // touching the key means no key at all, while "xtestnet:" or "signet:" only loses the network,
  // since the colon before the key is still a word boundary. With 65 characters the scan has no
  // position to try.
  const Case cases[] = {
      {"bare key", kKey, ParsedPaymentKey{kKey, std::nullopt}},
      {"capital word, blanks round the colon, capital key", "TESTNET : " + kUpperKey,
       ParsedPaymentKey{kLowerOfUpper, "test"}},
      {"regtest glued", "regtest:" + kKey, ParsedPaymentKey{kKey, "regtest"}},
      {"mainnet read as main", "mainnet:" + kKey, ParsedPaymentKey{kKey, "main"}},
      {"trimmed", "  \n" + kKey + "\t ", ParsedPaymentKey{kKey, std::nullopt}},
      {"inside a sentence", "Pay me at testnet: " + kKey + ", thanks", ParsedPaymentKey{kKey, "test"}},
      {"two keys: the first", kUpperKey + " and regtest:" + kKey, ParsedPaymentKey{kLowerOfUpper, std::nullopt}},
      {"a digit after the key", kKey + "1", std::nullopt},
      {"a letter after the key", kKey + "z", std::nullopt},
      {"a letter before the key", "x" + kKey, std::nullopt},
      {"04 is no payment key", "04" + std::string(64, 'a'), std::nullopt},
      {"65 digits", kKey.substr(0, 65), std::nullopt},
      {"word glued to a letter", "xtestnet:" + kKey, ParsedPaymentKey{kKey, std::nullopt}},
      {"word without a colon", "testnet " + kKey, ParsedPaymentKey{kKey, std::nullopt}},
      {"another word", "signet:" + kKey, ParsedPaymentKey{kKey, std::nullopt}},
      {"not hex", "02" + std::string(64, 'g'), std::nullopt},
      {"empty", "", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(PaymentKeyText::parse(c.text), c.expected) << c.name;
}

TEST(PaymentKeyText, FormatThenParseGivesTheKeyAndTheNetworkWritten) {
  struct Case {
    const char* network;
    const char* written;
    std::optional<std::string> readNetwork;
  };
  // On the main network nothing is written before the key, so reading it back gives no network:
  // the round trip keeps the prefix that was written, not the network that was passed in.
  // "livenet" is covered as another name of the main network.
  const Case cases[] = {
      {"main", "", std::nullopt},
      {"livenet", "", std::nullopt},
      {"test", "testnet:", "test"},
      {"regtest", "regtest:", "regtest"},
  };
  for (const auto& c : cases) {
    const std::string text = PaymentKeyText::format(kKey, c.network);
    EXPECT_EQ(text, c.written + kKey) << c.network;
    EXPECT_EQ(PaymentKeyText::parse(text), (ParsedPaymentKey{kKey, c.readNetwork})) << c.network;
  }
}

TEST(PaymentKeyText, NetworkRulesForBareAndNamedKeys) {
  struct Case {
    const char* name;
    std::optional<std::string> named;
    const char* ours;
    bool refuses;
    bool cautions;
    std::optional<NetworkMismatch> mismatch;
  };
  // Refusing is narrower than cautioning: a bare key on regtest is cautioned but not refused. A
  // named key gets neither, and is judged by mismatch alone, which in turn stays empty for bare
  // keys.
  const Case cases[] = {
      {"bare on test", std::nullopt, "test", true, true, std::nullopt},
      {"bare on regtest", std::nullopt, "regtest", false, true, std::nullopt},
      {"bare on main", std::nullopt, "main", false, false, std::nullopt},
      {"bare on mainnet", std::nullopt, "mainnet", false, false, std::nullopt},
      {"test on test", "test", "testnet", false, false, std::nullopt},
      {"main on main", "main", "livenet", false, false, std::nullopt},
      {"regtest on regtest", "regtest", "regtest", false, false, std::nullopt},
      {"main on test", "main", "test", false, false, NetworkMismatch{"mainnet", "testnet", false}},
      {"test on main", "test", "main", false, false, NetworkMismatch{"testnet", "mainnet", false}},
      {"regtest on test", "regtest", "test", false, false, NetworkMismatch{"regtest", "testnet", false}},
      {"test on regtest", "test", "regtest", false, false, NetworkMismatch{"testnet", "regtest", false}},
  };
  for (const auto& c : cases) {
    const ParsedPaymentKey parsed{kKey, c.named};
    EXPECT_EQ(PaymentKeyText::refusesBareKey(parsed, c.ours), c.refuses) << c.name;
    EXPECT_EQ(PaymentKeyText::cautionsBareKey(parsed, c.ours), c.cautions) << c.name;
    EXPECT_EQ(PaymentKeyText::mismatch(parsed, c.ours), c.mismatch) << c.name;
  }
}

}  // namespace
}  // namespace qm::app
