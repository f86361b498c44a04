/*
 * Covers the life cycle of SecretBytes, the wipe overloads, and the hex and comparison helpers for
 * plain bytes. Expected contents are written as hex strings, so the other tests rely on the
 * conversions checked in the last one.
 */
#include "platform/crypto/secret.h"

#include <gtest/gtest.h>

#include <sstream>

#include "platform/log/errors.h"

namespace qm::crypto {
namespace {

TEST(SecretBytesTest, CopiesMovesAndCompares) {
  const Bytes raw = fromHex("00112233");
  SecretBytes a(raw);
  SecretBytes copy = a;
  EXPECT_EQ(copy, a);
  EXPECT_EQ(toHex(copy.view()), "00112233");
  SecretBytes moved = std::move(copy);
  EXPECT_EQ(moved, a);
  EXPECT_TRUE(copy.empty());  // NOLINT: a moved-from secret holds nothing
  SecretBytes other(fromHex("00112234"));
  EXPECT_FALSE(other == a);
  // A shorter secret is unequal even though its bytes match the start of the longer one.
  EXPECT_FALSE(SecretBytes(fromHex("001122")) == a);
  other = a;
  EXPECT_EQ(other, a);
  EXPECT_EQ(SecretBytes(3).view()[2], 0);
  EXPECT_TRUE(SecretBytes().empty());
}

// Matches the whole output, so any leaked content would fail the test.
TEST(SecretBytesTest, PrintsItsLengthOnly) {
  SecretBytes secret(fromHex("deadbeef"));
  std::ostringstream os;
  PrintTo(secret, &os);
  EXPECT_EQ(os.str(), "SecretBytes(4 bytes)");
}

TEST(SecretBytesTest, WipeClearsBuffers) {
  Bytes bytes = fromHex("ffffffff");
  wipe(bytes);
  EXPECT_EQ(bytes, Bytes(4, 0));
  Bytes32 array;
  // Starts from a non-zero fill, since otherwise the check would pass without any wiping.
  array.fill(7);
  wipe(array);
  EXPECT_EQ(array, Bytes32{});
}

// Hex input may mix cases but output is lower-case. Odd length, non-hex characters and a wrong
// fixed size are format errors, whereas toArray reports a wrong size as an argument error.
TEST(BytesTest, Hex) {
  EXPECT_EQ(toHex(fromHex("00ABcdEF")), "00abcdef");
  EXPECT_EQ(fromHex(""), Bytes{});
  EXPECT_THROW(fromHex("abc"), FormatError);
  EXPECT_THROW(fromHex("zz"), FormatError);
  EXPECT_THROW(fromHexFixed<2>("aabbcc"), FormatError);
  EXPECT_THROW(toArray<4>(fromHex("aabbcc")), ArgumentError);
  EXPECT_TRUE(constantTimeEqual(fromHex("0102"), fromHex("0102")));
  EXPECT_FALSE(constantTimeEqual(fromHex("0102"), fromHex("0103")));
  EXPECT_FALSE(constantTimeEqual(fromHex("0102"), fromHex("01")));
  EXPECT_EQ(toHex(concat({fromHex("01"), {}, fromHex("0203")})), "010203");
}

}  // namespace
}  // namespace qm::crypto
