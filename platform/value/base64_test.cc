/*
 * Checks both Base64 forms with the RFC examples, round trips over many lengths, a table of
 * refused texts and seeded random text. The strictness tests matter as much as the round trips: a
 * text that decodes must be exactly what the matching encoder writes, and a refusal must carry the
 * expected offset.
 */
#include "platform/value/base64.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/log/errors.h"

namespace qm {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytesOf(std::string_view s) { return Bytes(s.begin(), s.end()); }

// RFC 4648 section 10.
TEST(Base64, Rfc4648Vectors) {
  struct Case {
    const char* data;
    const char* standard;
    const char* url;
  };
  // The lengths 0 to 6 reach every remainder modulo 3 at least twice, and so each padding case.
  const Case cases[] = {
      {"", "", ""},
      {"f", "Zg==", "Zg"},
      {"fo", "Zm8=", "Zm8"},
      {"foo", "Zm9v", "Zm9v"},
      {"foob", "Zm9vYg==", "Zm9vYg"},
      {"fooba", "Zm9vYmE=", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy", "Zm9vYmFy"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(std::string_view(c.data)), c.standard);
    EXPECT_EQ(base64UrlEncode(std::string_view(c.data)), c.url);
    EXPECT_EQ(base64Decode(c.standard), bytesOf(c.data));
    EXPECT_EQ(base64UrlDecode(c.url), bytesOf(c.data));
  }
}

TEST(Base64, AlphabetsDifferInTheLastTwoCharacters) {
  // These bytes split into the 6-bit values 62, 63, 62, 63, the two places where the alphabets
  // differ.
  Bytes b{0xfb, 0xff, 0xbf};
  EXPECT_EQ(base64Encode(b), "+/+/");
  EXPECT_EQ(base64UrlEncode(b), "-_-_");
  EXPECT_EQ(base64Decode("+/+/"), b);
  EXPECT_EQ(base64UrlDecode("-_-_"), b);
  EXPECT_THROW(base64Decode("-_-_"), FormatError);
  EXPECT_THROW(base64UrlDecode("+/+/"), FormatError);
}

TEST(Base64, AllByteValuesRoundTrip) {
  Bytes all;
  // The input grows by one byte a round, so lengths 0 to 259 are tested. As 7 and 256 share no
  // factor, the first 256 bytes added are all different.
  for (int n = 0; n < 260; ++n) {
    EXPECT_EQ(base64Decode(base64Encode(all)), all);
    EXPECT_EQ(base64UrlDecode(base64UrlEncode(all)), all);
    all.push_back(static_cast<std::uint8_t>(n * 7));
  }
}

TEST(Base64, StrictDecodingRefuses) {
  struct Case {
    const char* text;
    bool url;
    // A wrong length reports the size of the text, a bad character its own index, and stray bits
    // the last data character: "Zh==" gives 1.
    std::size_t offset;
  };
  const Case cases[] = {
      {"Zg=", false, 3},        // length not a multiple of 4
      {"Zg", false, 2},         // padding missing
      {"Zh==", false, 1},       // stray bits in the last character
      {"Zm9=", false, 2},       //
      {"Z===", false, 1},       // one data character is not a byte
      {"====", false, 0},       //
      {"Zg=a", false, 2},       // "=" inside
      {"Zm 9v", false, 5},      // white space (and so the length)
      {"Zm9v\n", false, 5},     //
      {"Zm9 ", false, 3},       //
      {"Zg==", true, 2},        // base64url has no padding
      {"Z", true, 1},           // one character is not a byte
      {"Zh", true, 1},          // stray bits
      {"Zm8+", true, 3},        // standard alphabet
  };
  for (const auto& c : cases) {
    try {
      if (c.url) {
        base64UrlDecode(c.text);
      } else {
        base64Decode(c.text);
      }
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const FormatError& e) {
      EXPECT_EQ(e.offset(), c.offset) << c.text;
    }
  }
}

TEST(Base64, RandomInput) {
  std::mt19937 rng(13);
  // Holds characters of both alphabets, padding, blanks and a non-ASCII byte, so that both
  // accepted and refused texts occur.
  const char pieces[] = "AZaz09+/-_=Zg \n\xc3";
  for (int round = 0; round < 3000; ++round) {
    std::string text(rng() % 16, ' ');
    for (auto& c : text) c = pieces[rng() % (sizeof pieces - 1)];
    // The same text goes to both decoders, which may disagree on it.
    for (bool url : {false, true}) {
      try {
        Bytes b = url ? base64UrlDecode(text) : base64Decode(text);
        // Whatever is accepted is exactly what the encoder writes.
        EXPECT_EQ(url ? base64UrlEncode(b) : base64Encode(b), text);
      } catch (const FormatError& e) {
        // Equality is allowed because length faults report the position just past the end. The
        // offset can be read without a check, as each throw in the decoders sets one.
        EXPECT_LE(*e.offset(), text.size());
      }
    }
  }
}

}  // namespace
}  // namespace qm
