/*
 * Checks the token and the payment check with tables of cases, each naming its input and the exact
 * token, text or message expected. The parse cases start from one good JSON body and change a
 * single field, so a refusal points at that field. The payment cases take ready packages from the
 * test support and run them through forPayment, toJson, parse and check. A failing row prints its
 * name, and the loop goes on to the next.
 */
#include "app/services/viru_duz_token.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "app/services/viru_duz_test_support.h"
#include "platform/log/errors.h"
#include "platform/value/hex.h"
#include "platform/value/json.h"
#include "platform/value/value.h"

namespace qm::app {
namespace {

// parse only compares the sender as text, so this need not be a real key.
const std::string kSender = "02" + std::string(64, 'c');
const std::string kPrefix = "cHJlZml4";
const std::string kSuffix = "c3VmZml4";

// `times` counts pieces, not bytes: 280 times a two-byte character gives 560 bytes.
std::string repeat(const std::string& piece, std::size_t times) {
  std::string out;
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// A token body with one field replaced (or removed, for a null replacement
// passed as `remove`).
std::string body(const std::string& key = "", Value replacement = Value(), bool remove = false) {
  // Without arguments this is a body that parse accepts. The values are the ones the expected
  // tokens below repeat, so a change here has to be made there too.
  ValueMapBuilder token;
  token.set("customInstructions", Value::map({{"derivationPrefix", kPrefix}, {"derivationSuffix", kSuffix}}));
  token.set("transaction", Value::list({1, 2, 3}));
  token.set("amount", 500);
  token.set("outputIndex", 1);
  token.set("description", "lunch");
  // Removal needs its own flag, because a null replacement would leave the key in the body with a
  // null value.
  if (remove) {
    token.remove(key);
  } else if (!key.empty()) {
    // A key that is not yet in the body is added, which is how the cases put in a "sender".
    token.set(key, std::move(replacement));
  }
  return jsonEncode(std::move(token).buildValue());
}

// Takes values rather than strings, so that a case can pass a number where text is required.
std::string instructions(Value prefix, Value suffix) {
  return body("customInstructions", Value::map({{"derivationPrefix", std::move(prefix)}, {"derivationSuffix", std::move(suffix)}}));
}

TEST(ViruDuzToken, ParseAppliesEveryRuleOfTheReader) {
  // Field for field what body() writes, so the first case compares every field at once.
  const ViruDuzToken base(kPrefix, kSuffix, {1, 2, 3}, 500, 1, "lunch");
  // Builds the expected token where a case changes a field but is still accepted; amount and
  // suffix stay as in `base`.
  auto with = [&](std::vector<std::uint8_t> bytes, std::uint32_t index, std::optional<std::string> memo,
                  std::string prefix = kPrefix) {
    return ViruDuzToken(std::move(prefix), kSuffix, std::move(bytes), 500, index, std::move(memo));
  };
  const std::string long399 = std::string(399, 'p');
  struct Case {
    const char* name;
    std::string text;
    std::string sender;
    std::optional<ViruDuzToken> expected;
  };
  // Limits are tested from both sides: an output index of 2^32 - 1 is kept and 2^32 refused, a
  // prefix of 399 kept and 400 refused. The object {"1": 2, "0": 1} must give the bytes {1, 2},
  // which shows that the key decides the place and not the order.
  const Case cases[] = {
      {"the writer's form", body(), kSender, base},
      {"the sender named and equal", body("sender", kSender), kSender, base},
      {"another sender named", body("sender", "02" + std::string(64, 'd')), kSender, std::nullopt},
      {"a sender that is not text", body("sender", 5), kSender, std::nullopt},
      {"output index absent is 0", body("outputIndex", Value(), true), kSender, with({1, 2, 3}, 0, "lunch")},
      {"output index 2^32-1", body("outputIndex", 4294967295LL), kSender, with({1, 2, 3}, 4294967295U, "lunch")},
      {"output index 2^32", body("outputIndex", 4294967296LL), kSender, std::nullopt},
      {"output index -1", body("outputIndex", -1), kSender, std::nullopt},
      {"output index as text", body("outputIndex", "1"), kSender, std::nullopt},
      {"prefix of 399", instructions(long399, kSuffix), kSender, with({1, 2, 3}, 1, "lunch", long399)},
      {"prefix of 400", instructions(std::string(400, 'p'), kSuffix), kSender, std::nullopt},
      {"prefix with a space", instructions("pre fix", kSuffix), kSender, std::nullopt},
      {"prefix with a no-break space", instructions("pre\xC2\xA0" "fix", kSuffix), kSender, std::nullopt},
      {"empty prefix", instructions("", kSuffix), kSender, std::nullopt},
      {"suffix of 400", instructions(kPrefix, std::string(400, 's')), kSender, std::nullopt},
      {"suffix not text", instructions(kPrefix, 7), kSender, std::nullopt},
      {"instructions not an object", body("customInstructions", "x"), kSender, std::nullopt},
      {"instructions absent", body("customInstructions", Value(), true), kSender, std::nullopt},
      {"bytes as an object", body("transaction", Value::map({{"1", 2}, {"0", 1}})), kSender, with({1, 2}, 1, "lunch")},
      {"an object with a gap", body("transaction", Value::map({{"0", 1}, {"2", 2}})), kSender, std::nullopt},
      {"an object with a leading zero", body("transaction", Value::map({{"0", 1}, {"01", 2}})), kSender, std::nullopt},
      {"an empty array", body("transaction", Value::emptyList()), kSender, std::nullopt},
      {"an empty object", body("transaction", Value::emptyMap()), kSender, std::nullopt},
      {"a byte of 256", body("transaction", Value::list({1, 256})), kSender, std::nullopt},
      {"a byte of -1", body("transaction", Value::list({-1})), kSender, std::nullopt},
      {"bytes as text", body("transaction", "AQID"), kSender, std::nullopt},
      {"amount 0", body("amount", 0), kSender, std::nullopt},
      {"amount with a fraction", body("amount", 1.5), kSender, std::nullopt},
      {"amount absent", body("amount", Value(), true), kSender, std::nullopt},
      {"a description that is not text", body("description", 3), kSender, with({1, 2, 3}, 1, std::nullopt)},
      {"a blank description", body("description", "   "), kSender, with({1, 2, 3}, 1, std::nullopt)},
      {"not JSON", "{\"amount\":", kSender, std::nullopt},
      {"an array", "[1,2]", kSender, std::nullopt},
  };
  // Both sides are optionals, so a case that expects none fails on any token, and one that expects
  // a token fails on none.
  for (const auto& c : cases) EXPECT_EQ(ViruDuzToken::parse(c.text, c.sender), c.expected) << c.name;
}

TEST(ViruDuzToken, DescriptionIsTrimmedAndCutTo280CodePoints) {
  struct Case {
    const char* name;
    std::optional<std::string> memo;
    std::optional<std::string> expected;
  };
  // The characters take two and three bytes, so a cut made by bytes would show: 280 of the first
  // are 560 bytes and stay whole, while 300 of the second shrink from 900 bytes to 840.
  const Case cases[] = {
      {"none", std::nullopt, std::nullopt},
      {"blank", " \t ", std::nullopt},
      {"trimmed", "  tea  ", "tea"},
      {"280 kept whole", repeat("\xC3\xA9", 280), repeat("\xC3\xA9", 280)},
      {"300 cut to 280", repeat("\xE2\x82\xAC", 300), repeat("\xE2\x82\xAC", 280)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ViruDuzToken("p", "s", {1}, 1, 0, c.memo).description(), c.expected) << c.name;
  }
  const ViruDuzToken token("p", "s", {1}, 1, 0, "x");
  EXPECT_EQ(token.keyID(), "p s");
  // Pins the whole text, protocol id included, since a different invoice number would lead to a
  // different derived key.
  EXPECT_EQ(token.invoiceNumber(), "2-3241645161d8-p s");
}

TEST(ViruDuzToken, ForPaymentFindsThePayeeOutputAndTravelsAsJson) {
  // The paying output stands at index 1 here, so a search that just answered 0 would fail.
  const auto paid = test::paymentPackage(1000, 7, 1);
  const ViruDuzToken token =
      ViruDuzToken::forPayment(paid.address, 1000, paid.beef, kPrefix, kSuffix, "  " + repeat("a", 300), paid.txid);
  EXPECT_EQ(token.outputIndex(), 1u);
  // The plain package went in and the atomic one must come out, so this covers the wrapping.
  EXPECT_EQ(token.transaction(), paid.atomic);
  // The two leading spaces are trimmed first; had they counted, only 278 letters would be left.
  EXPECT_EQ(token.description(), repeat("a", 280));
  const std::string json = token.toJson();
  // rfind from position 0 finds the text only at the very start, so a result of 0 means "starts
  // with". The four ones are the marker bytes of an atomic package.
  EXPECT_EQ(json.rfind("{\"customInstructions\":{\"derivationPrefix\":\"" + kPrefix + "\",\"derivationSuffix\":\"" +
                           kSuffix + "\"},\"transaction\":[1,1,1,1,",
                       0),
            0u)
      << json.substr(0, 120);
  EXPECT_NE(json.find("],\"amount\":1000,\"outputIndex\":1,\"description\":\""), std::string::npos);
  EXPECT_EQ(ViruDuzToken::parse(json, kSender), token);
  // The same payment from the atomic package, this time with a blank memo, must give JSON without
  // the description key.
  const ViruDuzToken bare = ViruDuzToken::forPayment(paid.address, 1000, paid.atomic, kPrefix, kSuffix, " ", paid.txid);
  EXPECT_EQ(bare.toJson().find("description"), std::string::npos);

  struct Case {
    const char* name;
    std::function<void()> run;
    std::string expected;
  };
  // The txid of a separate package, which `paid` does not hold.
  const std::string other = test::paymentPackage(5, 9).txid;
  const Case cases[] = {
      {"another amount", [&] { ViruDuzToken::forPayment(paid.address, 999, paid.beef, "p", "s", {}, paid.txid); },
       paid.txid + " pays no output of 999 satoshis to " + paid.address},
      {"another address",
       [&] { ViruDuzToken::forPayment(test::testAddress(8).toString(), 1000, paid.beef, "p", "s", {}, paid.txid); },
       paid.txid + " pays no output of 1000 satoshis to " + test::testAddress(8).toString()},
      {"another txid", [&] { ViruDuzToken::forPayment(paid.address, 1000, paid.beef, "p", "s", {}, other); },
       "The BEEF does not hold " + other},
  };
  for (const auto& c : cases) {
    // Only ArgumentError is caught, so an error of another type fails the test instead of passing
    // for the expected one.
    try {
      c.run();
      ADD_FAILURE() << c.name << ": no error";
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.message(), c.expected) << c.name;
    }
  }
}

TEST(ViruDuzPayment, CheckRefusesWhatDoesNotPayTheDerivedKey) {
  const auto paid = test::paymentPackage(1000, 7, 0);
  // Has the same amount and output index as `paid` but pays another key, so only the script can
  // tell them apart.
  const auto foreign = test::paymentPackage(1000, 9, 0);
  auto token = [](std::vector<std::uint8_t> bytes, std::int64_t amount, std::uint32_t index) {
    return ViruDuzToken("p", "s", std::move(bytes), amount, index, std::nullopt);
  };
  // An atomic header naming a transaction the package does not hold.
  std::vector<std::uint8_t> lacking = paid.atomic;
  // Byte 4 is the first after the four marker bytes and belongs to the subject's txid. Flipping it
  // names another transaction and leaves the package behind the header readable.
  lacking[4] ^= 0xFF;
  struct Case {
    const char* name;
    ViruDuzToken token;
    std::string address;
    std::string refusal;  // empty: checks
    // Three outcomes are coded in two fields: an empty refusal means the payment checks, a filled
    // one is the start of the refusal's message, and `refused` false means a StateError is
    // expected.
    bool refused = true;
  };
  const Case cases[] = {
      {"pays output 0", token(paid.atomic, 1000, 0), paid.address, ""},
      {"no output 2", token(paid.atomic, 1000, 2), paid.address, "The payment transaction has no output 2"},
      {"output 1 is change", token(paid.atomic, 1000, 1), paid.address,
       "Output 1 does not pay the key derived for this payment"},
      {"another key", token(foreign.atomic, 1000, 0), paid.address,
       "Output 0 does not pay the key derived for this payment"},
      {"another amount", token(paid.atomic, 999, 0), paid.address, "Output 0 pays 1000 satoshis, the token says 999"},
      {"plain package", token(paid.beef, 1000, 0), paid.address, "The payment is not an Atomic BEEF"},
      {"not a package", token({1, 2, 3}, 1000, 0), paid.address, "The payment transaction is not a valid BEEF: "},
      {"subject missing", token(lacking, 1000, 0), paid.address, "", false},
  };
  for (const auto& c : cases) {
    try {
      const ViruDuzPayment payment = ViruDuzPayment::check(c.token, c.address);
      // Reaching this line means the check passed, which is right only for the case that has no
      // refusal and is not marked as a StateError.
      EXPECT_TRUE(c.refusal.empty() && c.refused) << c.name << ": checked";
      // The result must hold the plain package, without the atomic header that the token's bytes
      // carry.
      EXPECT_EQ(payment, (ViruDuzPayment{hexEncode(paid.beef), paid.txid})) << c.name;
    } catch (const ViruDuzRefusal& e) {
      EXPECT_FALSE(c.refusal.empty()) << c.name << ": " << e.message();
      // Only the start is compared, because the "not a valid BEEF" message ends with the reader's
      // own reason.
      EXPECT_EQ(e.message().substr(0, c.refusal.size()), c.refusal) << c.name << ": " << e.message();
      EXPECT_EQ(e.code(), ErrorCode::viruDuzInvalidPayment) << c.name;
    } catch (const StateError& e) {
      EXPECT_FALSE(c.refused) << c.name << ": " << e.toString();
    }
  }
}

}  // namespace
}  // namespace qm::app
