/*
 * Tests the type-42 records through their public interface: construction checks, the stored form
 * of the keys, round trips through maps and the rule of one payer. Wide input ranges run as tables
 * of cases whose name is added to the failure message. Bad constructor input is expected to throw
 * an ArgumentError with a given text, while a bad map is expected to give an empty optional. The
 * key constants are shared by the tests, which otherwise keep no common state.
 */
#include "wallet/model/type42_derivation.h"

#include <gtest/gtest.h>

#include "platform/log/errors.h"

namespace qm::wallet {
namespace {

constexpr const char* kAnchor = "0279be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798";
constexpr const char* kSender = "02c6047f9441ed7d6d3045406e95c07cd85c778e4b8cef3ca7abac09b95c709ee5";
// Repeats the 64 digits after the prefix of kAnchor behind 04 and adds 64 more, 130 characters in
// all, so the length test alone rejects it.
constexpr const char* kUncompressed =
    "0479be667ef9dcbbac55a06295ce870b07029bfcdb2dce28d959f2815b16f81798"
    "483ada7726a3c4655da4fbfc0e1108a8fd17b448a68554199c47d08ffb10d4b8";
// Has the length and prefix of a compressed key, so it gets past the format test in checkedKey and
// fails at the point parse.
constexpr const char* kNotAPoint = "020000000000000000000000000000000000000000000000000000000000000000";

std::string upper(std::string s) {
  // The cast to unsigned char is needed because std::toupper is undefined for negative values
  // other than EOF.
  for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

TEST(Type42Derivation, BuildChecks) {
  struct Case {
    const char* name;
    std::string anchor;
    std::string invoice;
    std::string sender;
    std::optional<Bytes> context;
    std::string error;  // the ArgumentError's text, or empty when it builds
  };
  // The two lengths sit on either side of the limit: 1203 builds, 1204 throws.
  const std::string longest(1203, 'x');
  const std::string tooLong(1204, 'x');
  // Cases with two bad inputs pin the order of the checks: with kNotAPoint as anchor and "02ab" as
  // sender, the error has to name the anchor.
  const Case cases[] = {
      {"1,203 characters", kAnchor, longest, kSender, std::nullopt, ""},
      {"1,204 characters", kAnchor, tooLong, kSender, std::nullopt,
       "Invalid argument (invoiceNumber): must be 1 to 1203 characters: " + tooLong},
      {"an empty invoice number", kAnchor, "", kSender, std::nullopt,
       "Invalid argument (invoiceNumber): must be 1 to 1203 characters: "},
      {"an 04 anchor key", kUncompressed, "1-x", kSender, std::nullopt,
       std::string("Invalid argument (anchorPublicKey): must be a compressed public key (33 bytes, hex): ") +
           kUncompressed},
      {"an 04 prefix of compressed length", "04" + std::string(kAnchor).substr(2), "1-x", kSender, std::nullopt,
       "Invalid argument (anchorPublicKey): must be a compressed public key (33 bytes, hex)"},
      {"a short sender key", kAnchor, "1-x", "02ab", std::nullopt,
       "Invalid argument (senderPublicKey): must be a compressed public key (33 bytes, hex): 02ab"},
      {"an anchor key that is no point", kNotAPoint, "1-x", kSender, std::nullopt,
       "Invalid argument (anchorPublicKey): is not a point on secp256k1: "},
      {"a sender key that is no hex", kAnchor, "1-x", "02" + std::string(64, 'g'), std::nullopt,
       "Invalid argument (senderPublicKey): is not a point on secp256k1: "},
      {"the invoice number is checked first", kNotAPoint, "", kNotAPoint, std::nullopt,
       "Invalid argument (invoiceNumber)"},
      {"the anchor key before the sender key", kNotAPoint, "1-x", "02ab", std::nullopt,
       "Invalid argument (anchorPublicKey)"},
      {"the context before the sender key", kAnchor, "1-x", "02ab", Bytes{}, "Invalid argument (anchorContext)"},
      {"a 256-byte context", kAnchor, "1-x", kSender, Bytes(256, 7), ""},
      {"a 257-byte context", kAnchor, "1-x", kSender, Bytes(257, 7),
       "Invalid argument (anchorContext): must be 1 to 256 bytes: 257"},
      {"an empty context", kAnchor, "1-x", kSender, Bytes{}, "Invalid argument (anchorContext): must be 1 to 256 bytes: 0"},
  };
  for (const auto& c : cases) {
    try {
      Type42Derivation d(c.anchor, c.invoice, c.sender, c.context);
      EXPECT_TRUE(c.error.empty()) << c.name << ": built " << d;
    } catch (const ArgumentError& e) {
      // A case that should build fails on this line and not on the next: its expected text has
      // length 0, so the comparison of prefixes would pass.
      EXPECT_FALSE(c.error.empty()) << c.name << ": " << errorText(e);
      // Only the beginning of the message is compared, as long as the expected text, so the tail
      // with the crypto error or the rejected input can be left out of a case.
      EXPECT_EQ(errorText(e).substr(0, c.error.size()), c.error) << c.name;
    }
  }
}

TEST(Type42Derivation, InvoiceNumbersAreCountedInUtf16Units) {
  // "é" is one unit, an emoji beyond the basic plane two.
  std::string accented;
  // Two bytes each in UTF-8, so 1203 of them are 2406 bytes; a limit counted in bytes would reject
  // this string.
  for (int i = 0; i < 1203; ++i) accented += "\xC3\xA9";
  EXPECT_NO_THROW(Type42Derivation(kAnchor, accented, kSender));
  std::string emoji;
  // Each of these takes two units: 601 give 1202, "x" brings 1203 and "xy" 1204, one above the
  // limit.
  for (int i = 0; i < 601; ++i) emoji += "\xF0\x9F\x98\x80";
  EXPECT_NO_THROW(Type42Derivation(kAnchor, emoji + "x", kSender));  // 1,203 units
  EXPECT_THROW(Type42Derivation(kAnchor, emoji + "xy", kSender), ArgumentError);
}

TEST(Type42Derivation, StoresLowerCaseAndRoundTrips) {
  // Upper-case keys go in and the lower-case constants must come out; the context bytes 0xAB 0xCD
  // become four hex digits.
  Type42Derivation d(upper(kAnchor), "2-3241645161d8-p s", upper(kSender), Bytes{0xAB, 0xCD});
  EXPECT_EQ(d.anchorPublicKey(), kAnchor);
  EXPECT_EQ(d.senderPublicKey(), kSender);
  EXPECT_EQ(d.anchorContext(), "abcd");
  EXPECT_EQ(d.toMap(), Value::map({{"anchorPublicKey", kAnchor},
                                   {"anchorContext", "abcd"},
                                   {"senderPublicKey", kSender},
                                   {"invoiceNumber", "2-3241645161d8-p s"}}));
  EXPECT_EQ(Type42Derivation::fromMap(d.toMap()), d);

  Type42Derivation plain(kAnchor, "1-x", kSender);
  // Compares the list of keys, so it proves both that the absent context is left out and that the
  // order is the one toMap sets.
  EXPECT_EQ(plain.toMap().asMap().keys(), (std::vector<std::string>{"anchorPublicKey", "senderPublicKey", "invoiceNumber"}));
  EXPECT_EQ(Type42Derivation::fromMap(plain.toMap()), plain);
  EXPECT_NE(plain, plain.withAnchorContext("00"));
  // withAnchorContext returns a copy, so plain is still without a context here, and setting then
  // clearing one leads back to an equal value.
  EXPECT_EQ(plain.withAnchorContext("00").withAnchorContext(std::nullopt), plain);
  EXPECT_EQ(d.hashCode(), Type42Derivation::fromMap(d.toMap())->hashCode());

  EXPECT_EQ(Type42Derivation::brc29InvoiceNumber("abc", "def"), "2-3241645161d8-abc def");
  EXPECT_EQ(Type42Derivation::anchorContextHex(Bytes{0x0F, 0xA0}), "0fa0");
  EXPECT_THROW(Type42Derivation::anchorContextHex(Bytes(257, 0)), ArgumentError);
}

TEST(Type42Derivation, FromMapIsLenient) {
  struct Case {
    const char* name;
    Value map;
    bool reads;
  };
  const Case cases[] = {
      // Records written earlier are read back as stored, unchecked.
      {"unchecked texts", Value::map({{"anchorPublicKey", "04XYZ"}, {"senderPublicKey", ""}, {"invoiceNumber", ""}}),
       true},
      {"with a context", Value::map({{"anchorPublicKey", "a"}, {"anchorContext", "zz"}, {"senderPublicKey", "s"},
                                     {"invoiceNumber", "i"}}),
       true},
      {"a context that is no text",
       Value::map({{"anchorPublicKey", "a"}, {"anchorContext", 5}, {"senderPublicKey", "s"}, {"invoiceNumber", "i"}}),
       false},
      {"a null context is none",
       Value::map({{"anchorPublicKey", "a"}, {"anchorContext", nullptr}, {"senderPublicKey", "s"}, {"invoiceNumber", "i"}}),
       true},
      {"no sender", Value::map({{"anchorPublicKey", "a"}, {"invoiceNumber", "i"}}), false},
      {"an invoice number as a number", Value::map({{"anchorPublicKey", "a"}, {"senderPublicKey", "s"}, {"invoiceNumber", 1}}),
       false},
      {"not a map", Value::list({"a"}), false},
      {"null", Value(), false},
  };
  for (const auto& c : cases) {
    auto d = Type42Derivation::fromMap(c.map);
    EXPECT_EQ(d.has_value(), c.reads) << c.name;
    if (d) {
      // A null context in the source map is removed before comparing, because toMap leaves out a
      // context that is not set; the other maps have to come back unchanged.
      EXPECT_EQ(d->toMap(), c.map.without(c.map["anchorContext"].isNull() ? "anchorContext" : "")) << c.name;
    }
  }
}

TEST(Type42Destination, PayerIsKeyIndexOrAnchorContext) {
  Type42Derivation d(kAnchor, "1-x", kSender);
  const std::string tweak(64, 'a');
  Type42Destination byIndex("1Dest", d, 3, tweak);
  EXPECT_EQ(byIndex.toMap().asMap().keys(),
            (std::vector<std::string>{"address", "anchorPublicKey", "senderPublicKey", "invoiceNumber", "payerKeyIndex",
                                      "tweak"}));
  EXPECT_EQ(Type42Destination::fromMap(byIndex.toMap()), byIndex);
  Type42Destination byContext("1Dest", d.withAnchorContext("ab"), std::nullopt, std::nullopt, "cd");
  EXPECT_EQ(byContext.toMap().asMap().keys(),
            (std::vector<std::string>{"address", "anchorPublicKey", "anchorContext", "senderPublicKey", "invoiceNumber",
                                      "payerAnchorContext"}));
  EXPECT_EQ(Type42Destination::fromMap(byContext.toMap()), byContext);
  // Changing just the index, or just leaving out the tweak, must break equality.
  EXPECT_NE(byIndex, Type42Destination("1Dest", d, 4, tweak));
  EXPECT_NE(byIndex, Type42Destination("1Dest", d, 3));
  EXPECT_EQ(byIndex.hashCode(), Type42Destination::fromMap(byIndex.toMap())->hashCode());

  // A try block instead of EXPECT_THROW gives access to the message; ADD_FAILURE reports the case
  // where nothing was thrown.
  try {
    Type42Destination("1Dest", d, 3, std::nullopt, "cd");
    ADD_FAILURE() << "both payers accepted";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(errorText(e),
              "Invalid argument(s): A type-42 destination names a payer key index or a payer anchor context, not both");
  }
  try {
    Type42Destination("1Dest", d);
    ADD_FAILURE() << "no payer accepted";
  } catch (const ArgumentError& e) {
    EXPECT_EQ(errorText(e),
              "Invalid argument(s): A type-42 destination names a payer key index or a payer anchor context, not "
              "neither");
  }

  // Holds a readable derivation and an address but no payer, so a case adds or replaces just what
  // it tests, and the plain base is the "neither" case.
  Value base = d.toMap().with("address", "1Dest");
  struct Case {
    const char* name;
    Value map;
    bool reads;
  };
  const Case cases[] = {
      {"an index", base.with("payerKeyIndex", 0), true},
      {"a context", base.with("payerAnchorContext", "ab"), true},
      {"both", base.with("payerKeyIndex", 0).with("payerAnchorContext", "ab"), false},
      {"neither", base, false},
      {"an index as text only", base.with("payerKeyIndex", "0"), false},
      {"a tweak that is no text", base.with("payerKeyIndex", 0).with("tweak", 5), false},
      {"a null tweak is none", base.with("payerKeyIndex", 0).with("tweak", Value()), true},
      {"an address that is no text", base.with("payerKeyIndex", 0).with("address", 5), false},
      {"no derivation", Value::map({{"address", "1Dest"}, {"payerKeyIndex", 0}}), false},
  };
  for (const auto& c : cases) EXPECT_EQ(Type42Destination::fromMap(c.map).has_value(), c.reads) << c.name;
}

}  // namespace
}  // namespace qm::wallet
