#include "app/models/auth_challenge.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <string>

#include "platform/value/base64.h"
#include "platform/value/json.h"

namespace qm::app {
namespace {

const char* const kChallengeNonce = "abcdefghijklmnopqrstuv";  // 22 base64url characters

Value challengeSample() {
  return Value::map({
      {"v", 2},
      {"domain", "shop.example.com"},
      {"nonce", kChallengeNonce},
      {"ts", 1714566600},
      {"mode", "return"},
      {"callback", "https://shop.example.com/auth/callback"},
      {"name", "Example Shop"},
  });
}

std::string challengeText(const Value& object) { return base64UrlEncode(jsonEncode(object)); }

// The message of the AuthChallengeException that `f` throws.
template <class F>
std::string challengeFailure(F f) {
  try {
    f();
  } catch (const AuthChallengeException& e) {
    EXPECT_EQ(e.code(), ErrorCode::authChallengeInvalid);
    EXPECT_TRUE(e.arguments().empty());
    EXPECT_EQ(e.toString(), "AuthChallengeException: " + e.message());
    return e.message();
  }
  return "accepted";
}

std::string challengeAstral(std::size_t n) {
  std::string out;
  for (std::size_t i = 0; i < n; ++i) out += "\xF0\x9F\x98\x80";  // U+1F600
  return out;
}

TEST(AuthChallengeTest, EveryFieldRuleReportsItsOwnMessage) {
  const Value base = challengeSample();
  const std::string host253 = std::string(63, 'a') + "." + std::string(63, 'b') + "." + std::string(63, 'c') + "." +
                              std::string(61, 'd');
  ASSERT_EQ(host253.size(), 253u);
  const std::string domainMsg = "\"domain\" is not a lowercase host name";
  const std::string nonceMsg = "\"nonce\" is not 22 to 128 base64url characters";
  const std::string nameMsg = "\"name\" is not 1 to 64 characters";
  const std::string placeMsg = "\"place\" is not 1 to 64 characters";
  struct Case {
    const char* name;
    Value object;
    std::string expected;  // "accepted" when the challenge reads
  };
  const Case cases[] = {
      {"the sample", base, "accepted"},
      {"v missing", base.without("v"), "Not an VUMB-v2 challenge"},
      {"v 1", base.with("v", 1), "Not an VUMB-v2 challenge"},
      {"v as text", base.with("v", "2"), "Not an VUMB-v2 challenge"},
      {"an upper-case domain", base.with("domain", "Shop.example.com"), domainMsg},
      {"two dots in a row", base.with("domain", "shop..example.com"), domainMsg},
      {"a leading dot", base.with("domain", ".example.com"), domainMsg},
      {"a trailing dot", base.with("domain", "example.com."), domainMsg},
      {"a domain with a port", base.with("domain", "example.com:443"), domainMsg},
      {"a host of 253 characters", base.with("domain", host253), "accepted"},
      {"a host of 254 characters", base.with("domain", "e" + host253), domainMsg},
      {"an empty domain", base.with("domain", ""), domainMsg},
      {"a nonce of 21", base.with("nonce", std::string(21, 'n')), nonceMsg},
      {"a nonce of 22", base.with("nonce", std::string(22, 'n')), "accepted"},
      {"a nonce of 128", base.with("nonce", std::string(128, '_')), "accepted"},
      {"a nonce of 129", base.with("nonce", std::string(129, '-')), nonceMsg},
      {"a nonce with =", base.with("nonce", std::string(21, 'n') + "="), nonceMsg},
      {"a nonce with +", base.with("nonce", std::string(21, 'n') + "+"), nonceMsg},
      {"ts as a string", base.with("ts", "1714566600"), "\"ts\" is not an integer"},
      {"ts as a fraction", base.with("ts", 1714566600.5), "\"ts\" is not an integer"},
      {"mode capitalised", base.with("mode", "Code"), "\"mode\" is not code or return"},
      {"mode ret", base.with("mode", "ret"), "\"mode\" is not code or return"},
      {"no callback", base.without("callback"), "\"callback\" is missing"},
      {"an empty callback", base.with("callback", ""), "\"callback\" is missing"},
      {"a callback with a line feed", base.with("callback", "https://shop.example.com/\nx"), "\"callback\" is missing"},
      {"a callback with DEL", base.with("callback", "https://shop.example.com/\x7F"), "\"callback\" is missing"},
      {"a name of 64 astral emoji", base.with("name", challengeAstral(64)), "accepted"},
      {"a name of 65 astral emoji", base.with("name", challengeAstral(65)), nameMsg},
      {"a name with U+200B", base.with("name", "Example\xE2\x80\x8BShop"), nameMsg},
      {"a name with a tag character", base.with("name", "Shop\xF3\xA0\x80\x81"), nameMsg},
      {"a name with a right-to-left override", base.with("name", "Shop\xE2\x80\xAE"), nameMsg},
      {"a name with a tab", base.with("name", "Example\tShop"), nameMsg},
      {"an empty name", base.with("name", ""), nameMsg},
      {"a blank name", base.with("name", "\xE3\x80\x80 "), nameMsg},
      {"a name as a number", base.with("name", 5), nameMsg},
      {"place absent", base, "accepted"},
      {"place null", base.with("place", Value()), "accepted"},
      {"place given", base.with("place", "Berlin"), "accepted"},
      {"place empty", base.with("place", ""), placeMsg},
      {"place blank", base.with("place", "   "), placeMsg},
      {"place a list", base.with("place", Value::list({"Berlin"})), placeMsg},
      {"the first failure wins", base.with("domain", "A").with("nonce", "x").with("ts", "1"), domainMsg},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(challengeFailure([&] { AuthChallenge::fromJson(c.object); }), c.expected) << c.name;
    // The same through the text form.
    EXPECT_EQ(challengeFailure([&] { AuthChallenge::fromBase64Url(challengeText(c.object)); }), c.expected) << c.name;
  }
}

TEST(AuthChallengeTest, TheTextIsLimitedBeforeDecodingAndReadInEveryBase64Form) {
  // An ignored key pads the JSON to 1,536 bytes: 2,048 base64 characters.
  Value padded = challengeSample().with("pad", "");
  const std::size_t bare = jsonEncode(padded).size();
  padded = padded.with("pad", std::string(1536 - bare, 'p'));
  const std::string full = challengeText(padded);
  ASSERT_EQ(full.size(), 2048u);
  EXPECT_EQ(challengeFailure([&] { AuthChallenge::fromBase64Url(full); }), "accepted");
  EXPECT_EQ(challengeFailure([&] { AuthChallenge::fromBase64Url(full + "A"); }), "Challenge is too long");
  EXPECT_EQ(challengeFailure([&] { AuthChallenge::fromBase64Url(std::string(5000, '!')); }), "Challenge is too long");

  // A name whose encoding holds "-" and "_" and needs padding.
  std::string urlSafe;
  for (int i = 0; i < 12; ++i) {
    // U+FFFF U+FFFF is EF BF BF EF BF BF: "77-_" at one of three alignments.
    urlSafe = challengeText(
        challengeSample().with("name", "Shop " + std::string(static_cast<std::size_t>(i), 'x') + "\xEF\xBF\xBF\xEF\xBF\xBF"));
    if (urlSafe.find('-') != std::string::npos && urlSafe.find('_') != std::string::npos && urlSafe.size() % 4 != 0) {
      break;
    }
  }
  ASSERT_TRUE(urlSafe.find('-') != std::string::npos && urlSafe.find('_') != std::string::npos);
  std::string standard = urlSafe;
  for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
  std::string padding(static_cast<std::size_t>((4 - urlSafe.size() % 4) % 4), '=');
  std::string escaped;
  for (char c : standard + padding) escaped += c == '+' ? "%2B" : c == '/' ? "%2f" : c == '=' ? "%3D" : std::string(1, c);
  const AuthChallenge expected = AuthChallenge::fromBase64Url(urlSafe);
  struct Case {
    const char* name;
    std::string text;
  };
  const Case forms[] = {
      {"URL-safe, padded", urlSafe + padding},
      {"standard alphabet, unpadded", standard},
      {"standard alphabet, padded", standard + padding},
      {"percent-escaped", escaped},
  };
  for (const auto& f : forms) {
    const AuthChallenge read = AuthChallenge::fromBase64Url(f.text);
    EXPECT_EQ(read.name(), expected.name()) << f.name;
    EXPECT_EQ(read.toJson(), expected.toJson()) << f.name;
  }

  const Case broken[] = {
      {"not base64", "*** not base64 ***"},
      {"padding inside", urlSafe.substr(0, 4) + "==" + urlSafe.substr(4)},
      {"base64 of a JSON list", base64UrlEncode(std::string("[1,2]"))},
      {"base64 of malformed UTF-8", base64UrlEncode(std::string("{\"name\":\"\xC3(\"}"))},
      {"base64 of broken JSON", base64UrlEncode(std::string("{\"v\":"))},
      {"empty", ""},
  };
  for (const auto& b : broken) {
    const std::string message = challengeFailure([&] { AuthChallenge::fromBase64Url(b.text); });
    EXPECT_TRUE(message.starts_with("Failed to decode challenge: ")) << b.name << ": " << message;
  }
}

TEST(AuthChallengeTest, TheSignedTextHasNineLinesAndTheCodeOnlyInCodeMode) {
  const AuthChallenge ret = AuthChallenge::fromJson(challengeSample());
  const std::string expectedRet =
      "VUMB-v2\nshop.example.com\nabcdefghijklmnopqrstuv\n1714566600\nreturn\n"
      "https://shop.example.com/auth/callback\nExample Shop\n\n";
  EXPECT_EQ(ret.signedText(), expectedRet);
  EXPECT_EQ(ret.signedText("123456"), expectedRet);
  EXPECT_EQ(std::count(expectedRet.begin(), expectedRet.end(), '\n'), 8);

  const AuthChallenge code = AuthChallenge::fromJson(challengeSample().with("mode", "code").with("place", "Berlin"));
  EXPECT_EQ(code.mode(), AuthMode::code);
  EXPECT_EQ(code.signedText("123456"),
            "VUMB-v2\nshop.example.com\nabcdefghijklmnopqrstuv\n1714566600\ncode\n"
            "https://shop.example.com/auth/callback\nExample Shop\nBerlin\n123456");
  EXPECT_EQ(code.signedText(), code.signedText("").substr(0, code.signedText().size()));
  EXPECT_TRUE(code.signedText().ends_with("Berlin\n"));
  EXPECT_EQ(wallet::enumText(AuthMode::ret), "AuthMode.ret");

  EXPECT_EQ(jsonEncode(ret.toJson()),
            "{\"v\":2,\"domain\":\"shop.example.com\",\"nonce\":\"abcdefghijklmnopqrstuv\",\"ts\":1714566600,"
            "\"mode\":\"return\",\"callback\":\"https://shop.example.com/auth/callback\",\"name\":\"Example Shop\"}");
  EXPECT_TRUE(jsonEncode(code.toJson()).ends_with(",\"name\":\"Example Shop\",\"place\":\"Berlin\"}"));
}

TEST(AuthChallengeTest, TheAssertionCarriesThePublicKeyUnderPublicKeyWithAnUnderscore) {
  const AuthAssertion a{.publicKey = std::string(64, 'a'), .signature = std::string(128, 'b'), .nonce = kChallengeNonce};
  EXPECT_EQ(jsonEncode(a.toJson()), "{\"v\":2,\"nonce\":\"abcdefghijklmnopqrstuv\",\"public_key\":\"" +
                                        std::string(64, 'a') + "\",\"signature\":\"" + std::string(128, 'b') + "\"}");
}

}  // namespace
}  // namespace qm::app
