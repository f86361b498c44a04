#include "platform/value/hex.h"

#include <gtest/gtest.h>

#include <random>

#include "platform/log/errors.h"

namespace qm {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(Hex, EncodesLowerCase) {
  EXPECT_EQ(hexEncode(Bytes{}), "");
  EXPECT_EQ(hexEncode(Bytes{0x00, 0x0a, 0xab, 0xff}), "000aabff");
}

TEST(Hex, DecodesEitherCase) {
  EXPECT_EQ(hexDecode(""), Bytes{});
  EXPECT_EQ(hexDecode("00aAbBfF"), (Bytes{0x00, 0xaa, 0xbb, 0xff}));
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(i);
  EXPECT_EQ(hexDecode(hexEncode(all)), all);
}

TEST(Hex, DecodeRefusesWithOffset) {
  struct Case {
    const char* text;
    std::size_t offset;
  };
  const Case cases[] = {
      {"abc", 3},     // odd length
      {"0g", 1},      // not a digit
      {"g0", 0},      //
      {"00 1", 2},    // blank
      {"0 g", 3},     // odd: checked before digits
      {"0x00", 1},    // no prefix in strict decoding
      {"+1", 0},      // no sign
      {" 1", 0},      // no blank
      {"00\xff" "0", 2},
  };
  for (const auto& c : cases) {
    try {
      hexDecode(c.text);
      ADD_FAILURE() << "accepted " << c.text;
    } catch (const FormatError& e) {
      EXPECT_EQ(e.offset(), c.offset) << c.text;
    }
  }
}

// Long texts are decoded many digits at a time: every byte value at the
// edges of such a block must be read or refused exactly as in a short text.
TEST(Hex, WideTextsDecodeAndRefuseLikeShortOnes) {
  auto digit = [](unsigned char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  const std::string base = "0123456789abcdefABCDEF9a8B7c6D5e4F3021fEdCbA98765432100fF0aA55cC33eE11dD22bB";
  ASSERT_EQ(base.size() % 2, 0u);
  for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{15}, std::size_t{31}, std::size_t{32},
                         std::size_t{33}, std::size_t{63}, std::size_t{64}, base.size() - 1}) {
    for (int c = 0; c < 256; ++c) {
      std::string text = base;
      text[at] = static_cast<char>(c);
      // A second fault further on: the first one is the one named.
      if (at + 5 < text.size()) text[at + 5] = 'z';
      const bool valid = digit(static_cast<unsigned char>(c)) >= 0 && at + 5 >= text.size();
      try {
        const Bytes bytes = hexDecode(text);
        ASSERT_TRUE(valid) << "accepted byte " << c << " at " << at;
        ASSERT_EQ(bytes.size(), text.size() / 2);
        for (std::size_t i = 0; i < bytes.size(); ++i) {
          const int expected = digit(static_cast<unsigned char>(text[2 * i])) * 16 +
                               digit(static_cast<unsigned char>(text[2 * i + 1]));
          ASSERT_EQ(bytes[i], expected) << "byte " << c << " at " << at << ", output " << i;
        }
      } catch (const FormatError& e) {
        ASSERT_FALSE(valid) << "refused byte " << c << " at " << at;
        const std::size_t first = digit(static_cast<unsigned char>(c)) >= 0 ? at + 5 : at;
        ASSERT_EQ(e.offset(), first) << "byte " << c << " at " << at;
      }
    }
  }
}

TEST(HexUtils, BytesEqual) {
  EXPECT_TRUE(hex_utils::bytesEqual(Bytes{}, Bytes{}));
  EXPECT_TRUE(hex_utils::bytesEqual(Bytes{1, 2}, Bytes{1, 2}));
  EXPECT_FALSE(hex_utils::bytesEqual(Bytes{1, 2}, Bytes{1, 2, 3}));
  EXPECT_FALSE(hex_utils::bytesEqual(Bytes{1, 2}, Bytes{1, 3}));
}

TEST(HexUtils, ByteOrders) {
  EXPECT_EQ(hex_utils::reverseBytes(Bytes{1, 2, 3}), (Bytes{3, 2, 1}));
  EXPECT_EQ(hex_utils::displayToInternal("ABCD"), (Bytes{0xcd, 0xab}));
  EXPECT_EQ(hex_utils::internalToDisplay(Bytes{0xcd, 0xab}), "abcd");
  EXPECT_THROW(hex_utils::displayToInternal("abc"), FormatError);
  EXPECT_THROW(hex_utils::displayToInternal("zz"), FormatError);
}

TEST(HexUtils, HexToBytesRemovesEveryPrefix) {
  struct Case {
    const char* text;
    Bytes bytes;
  };
  const Case cases[] = {
      {"0x0a0x0b", {0x0a, 0x0b}},
      {"0a0b", {0x0a, 0x0b}},
      {"0x", {}},
      {"", {}},
      {"FF0x", {0xff}},
      {"000x0x01", {0x00, 0x01}},
  };
  for (const auto& c : cases) EXPECT_EQ(hex_utils::hexToBytes(c.text), c.bytes) << c.text;
}

TEST(HexUtils, HexToBytesErrors) {
  // An incomplete last pair is a range error.
  EXPECT_THROW(hex_utils::hexToBytes("0x0a0"), RangeError);
  EXPECT_THROW(hex_utils::hexToBytes("abc"), RangeError);
  // A pair that is not two hex digits is a format error, signs and blanks
  // included (a byte must never come from "-1" or " f").
  for (const char* text : {"zz", "-1", "+1", " f", "f ", "0X01"}) {
    EXPECT_THROW(hex_utils::hexToBytes(text), FormatError) << text;
  }
}

TEST(Hex, RandomInput) {
  std::mt19937 rng(11);
  const char pieces[] = "0123456789abcdefABCDEFxX0x -g\xff";
  for (int round = 0; round < 3000; ++round) {
    Bytes bytes(rng() % 20);
    for (auto& b : bytes) b = static_cast<std::uint8_t>(rng());
    ASSERT_EQ(hexDecode(hexEncode(bytes)), bytes);
    ASSERT_EQ(hex_utils::hexToBytes(hexEncode(bytes)), bytes);
    std::string text(rng() % 12, ' ');
    for (auto& c : text) c = pieces[rng() % (sizeof pieces - 1)];
    try {
      hexDecode(text);
    } catch (const FormatError& e) {
      EXPECT_LE(*e.offset(), text.size());
    }
    try {
      hex_utils::hexToBytes(text);
    } catch (const FormatError&) {
    } catch (const RangeError&) {
    }
  }
}

}  // namespace
}  // namespace qm
