/*
 * Checks the big integer where its two storage forms meet: at the int64 and uint64 limits, in
 * decimal text, in conversions and in every arithmetic operator. The broadest test compares
 * results with the compiler's 128-bit integers, printed by text128, over random operands. Several
 * tests also look at fitsInt64 or the hash, because a value that comes back into range must return
 * to the inline form to stay equal to one built directly.
 */
#include "platform/value/bigint.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <unordered_set>

#include "platform/log/errors.h"

namespace qm {
namespace {

using i128 = __int128;

// Gives the expected text without using BigInt, as the standard library has no portable way to
// print a 128-bit integer.
std::string text128(i128 v) {
  if (v == 0) return "0";
  bool negative = v < 0;
  // Negating after the cast to unsigned is defined even for the smallest 128-bit value, where
  // negating v itself would overflow.
  unsigned __int128 u = negative ? -static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
  std::string s;
  while (u != 0) {
    // The digits come out lowest first, so each goes to the front: 120 grows as "0", "20", "120".
    s.insert(s.begin(), static_cast<char>('0' + static_cast<int>(u % 10)));
    u /= 10;
  }
  return negative ? "-" + s : s;
}

TEST(BigInt, DecimalRoundTripsBeyond64Bits) {
  // Already in canonical form, so the output must equal the input. The values sit on both sides of
  // the int64 and uint64 limits.
  const char* texts[] = {
      "0",
      "1",
      "-1",
      "2100000000000000",
      "9223372036854775807",
      "-9223372036854775808",
      "9223372036854775808",
      "-9223372036854775809",
      "18446744073709551615",
      "18446744073709551616",
      "-18446744073709551616",
      "123456789012345678901234567890123456789012345678901234567890",
      "-99999999999999999999999999999999999999",
  };
  for (const char* t : texts) {
    EXPECT_EQ(BigInt::parse(t).toString(), t) << t;
    std::ostringstream os;
    os << BigInt::parse(t);
    EXPECT_EQ(os.str(), t) << t;
  }
}

TEST(BigInt, WritesCanonicalForms) {
  struct Case {
    const char* in;
    const char* out;
  };
  // The long rows show that leading zeros do not count toward the length that picks the parsing
  // path: one is really 2^63, the other a plain zero.
  const Case cases[] = {
      {"-0", "0"},
      {"000", "0"},
      {"-000", "0"},
      {"007", "7"},
      {"-0012", "-12"},
      {"00000000000000000000000000009223372036854775808", "9223372036854775808"},
      {"-000000000000000000000000000000000000000000000000", "0"},
  };
  for (const auto& c : cases) {
    BigInt v = BigInt::parse(c.in);
    EXPECT_EQ(v.toString(), c.out) << c.in;
    EXPECT_EQ(v, BigInt::parse(c.out)) << c.in;
    // Equal values must hash alike, or lookups in hashed containers would miss them.
    EXPECT_EQ(v.hashCode(), BigInt::parse(c.out).hashCode()) << c.in;
  }
  EXPECT_TRUE(BigInt::parse("-0").isZero());
  EXPECT_FALSE(BigInt::parse("-0").isNegative());
}

TEST(BigInt, RefusesNonDecimalText) {
  // Only the bytes '0' to '9' count as digits, so non-ASCII text is refused. In the last text the
  // fault comes after more digits than an int64 can hold.
  const char* texts[] = {"", "-", "+5", "1.5", "1e3", " 1", "1 ", "0x10", "--1", "1-", "1,000",
                         "\xd9\xa1", "12a", "99999999999999999999x"};
  for (const char* t : texts) {
    EXPECT_FALSE(BigInt::tryParse(t).has_value()) << '"' << t << '"';
    try {
      BigInt::parse(t);
      ADD_FAILURE() << "accepted \"" << t << '"';
    } catch (const FormatError& e) {
      EXPECT_NE(e.message().find("Invalid decimal integer"), std::string::npos) << e.message();
    }
  }
  // A long refused text is cut short in the message.
  std::string longText(1000, '1');
  // The fault is at the very end, so the whole text must be scanned before it is refused.
  longText += 'x';
  try {
    BigInt::parse(longText);
    ADD_FAILURE();
  } catch (const FormatError& e) {
    // Of the 1001 characters the parser quotes 40, followed by the full count.
    EXPECT_LT(e.message().size(), 120u) << e.message();
  }
}

TEST(BigInt, SixtyFourBitEdges) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::uint64_t kUMax = std::numeric_limits<std::uint64_t>::max();

  EXPECT_EQ(BigInt(kMax).toInt64(), kMax);
  EXPECT_EQ(BigInt(kMin).toInt64(), kMin);
  // From here each result leaves the int64 range by one operation, so the overflow checks must
  // send it to the wide path.
  EXPECT_EQ((BigInt(kMax) + 1).toString(), "9223372036854775808");
  EXPECT_EQ((BigInt(kMin) - 1).toString(), "-9223372036854775809");
  EXPECT_EQ((-BigInt(kMin)).toString(), "9223372036854775808");
  EXPECT_EQ((BigInt(kMin) / -1).toString(), "9223372036854775808");
  // The remainder is 0 although the matching quotient does not fit an int64.
  EXPECT_EQ(BigInt(kMin) % -1, 0);
  EXPECT_EQ((BigInt(kMax) * 2).toString(), "18446744073709551614");
  EXPECT_EQ(BigInt(kMax) + 1 - 1, BigInt(kMax));
  EXPECT_TRUE((BigInt(kMax) + 1 - 1).fitsInt64());  // back to the inline form
  EXPECT_EQ(-(-BigInt(kMin)), BigInt(kMin));
  EXPECT_TRUE((-(-BigInt(kMin))).fitsInt64());

  EXPECT_FALSE((BigInt(kMax) + 1).fitsInt64());
  EXPECT_THROW((BigInt(kMax) + 1).toInt64(), RangeError);
  EXPECT_THROW((BigInt(kMin) - 1).toInt64(), RangeError);
  EXPECT_EQ((BigInt(kMax) + 1).tryToInt64(), std::nullopt);

  EXPECT_EQ(BigInt(kUMax).toString(), "18446744073709551615");
  EXPECT_EQ(BigInt(kUMax).toUint64(), kUMax);
  // 2^63 is the smallest value that needs the heap form and still fits a uint64.
  EXPECT_EQ(BigInt(std::uint64_t{1} << 63).toUint64(), std::uint64_t{1} << 63);
  EXPECT_EQ(BigInt(0).toUint64(), 0u);
  EXPECT_THROW((BigInt(kUMax) + 1).toUint64(), RangeError);
  EXPECT_THROW(BigInt(-1).toUint64(), RangeError);
  EXPECT_EQ(BigInt(-1).tryToUint64(), std::nullopt);
  // A negative heap value: its size alone would fit, so the sign has to be checked.
  EXPECT_FALSE((-BigInt(kUMax)).fitsUint64());
}

TEST(BigInt, ArithmeticAgreesWith128BitIntegers) {
  // Operands near the 64-bit edges and in between, so that every operator
  // crosses between the inline and the heap form in both directions.
  std::mt19937_64 rng(1234);
  const std::int64_t edges[] = {0, 1, -1, 2, -2, 1000, std::numeric_limits<std::int64_t>::max(),
                                std::numeric_limits<std::int64_t>::min(),
                                std::numeric_limits<std::int64_t>::max() - 1,
                                std::numeric_limits<std::int64_t>::min() + 1, 1LL << 32, -(1LL << 32)};
  // Picks one of four kinds of operand with equal chance: a listed edge, any int64, up to three
  // times an int64, or a small number from -10000 to 10000.
  auto pick = [&]() -> i128 {
    switch (rng() % 4) {
      case 0: return edges[rng() % std::size(edges)];
      case 1: return static_cast<std::int64_t>(rng());
      case 2: return static_cast<i128>(static_cast<std::int64_t>(rng())) * 3;  // beyond 64 bits
      default: return static_cast<std::int64_t>(rng() % 20001) - 10000;
    }
  };
  for (int i = 0; i < 5000; ++i) {
    i128 x = pick();
    i128 y = pick();
    // Built from text, so the parser chooses the storage form of each operand.
    BigInt a = BigInt::parse(text128(x));
    BigInt b = BigInt::parse(text128(y));
    std::string where = text128(x) + " and " + text128(y);
    EXPECT_EQ((a + b).toString(), text128(x + y)) << where;
    EXPECT_EQ((a - b).toString(), text128(x - y)) << where;
    // Two operands of at most 2^63 in size give at most 2^126, which fits. The tripled ones could
    // reach 9 * 2^126, which does not.
    const i128 bound = i128(1) << 63;  // keeps the 128-bit product from overflowing
    if (x >= -bound && x <= bound && y >= -bound && y <= bound) {
      EXPECT_EQ((a * b).toString(), text128(x * y)) << where;
    }
    // Dividing the 128-bit reference by zero would be undefined; DivisionTruncatesTowardZero
    // covers a zero divisor.
    if (y != 0) {
      EXPECT_EQ((a / b).toString(), text128(x / y)) << where;
      EXPECT_EQ((a % b).toString(), text128(x % y)) << where;
    }
    EXPECT_EQ(a < b, x < y) << where;
    EXPECT_EQ(a == b, x == y) << where;
    EXPECT_EQ(a.sign(), x < 0 ? -1 : (x > 0 ? 1 : 0)) << where;
    EXPECT_EQ(a.fitsInt64(), x >= std::numeric_limits<std::int64_t>::min() &&
                                 x <= std::numeric_limits<std::int64_t>::max())
        << where;
    // The operands stay within 3 * 2^63 in size, so negating the reference cannot overflow.
    EXPECT_EQ((-a).toString(), text128(-x)) << where;
    EXPECT_EQ(a.abs().toString(), text128(x < 0 ? -x : x)) << where;
  }
}

TEST(BigInt, DivisionTruncatesTowardZero) {
  struct Case {
    std::int64_t a, b, q, r;
  };
  // The remainder takes the sign of the dividend: -7 / 2 is -3, and -3 * 2 + -1 gives -7 again.
  const Case cases[] = {{7, 2, 3, 1}, {-7, 2, -3, -1}, {7, -2, -3, 1}, {-7, -2, 3, -1}, {0, 5, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(BigInt(c.a) / c.b, c.q) << c.a << "/" << c.b;
    EXPECT_EQ(BigInt(c.a) % c.b, c.r) << c.a << "%" << c.b;
  }
  EXPECT_THROW(BigInt(1) / 0, ArgumentError);
  // The dividend is a heap value here and an inline one above, so both forms meet the zero check.
  EXPECT_THROW(BigInt::parse("100000000000000000000") % 0, ArgumentError);
}

TEST(BigInt, EqualValuesHashAlikeWhateverTheirOrigin) {
  // (2^63 - 1) * 4 + 4 is 2^65, the number parsed below. The two are separate heap numbers, so
  // equality has to compare their values, not just their pointers.
  BigInt computed = BigInt(std::numeric_limits<std::int64_t>::max()) * 4 + 4;
  BigInt parsed = BigInt::parse("36893488147419103232");
  EXPECT_EQ(computed, parsed);
  EXPECT_EQ(computed.hashCode(), parsed.hashCode());
  EXPECT_NE(parsed, -parsed);
  std::unordered_set<BigInt> set{computed, parsed, BigInt(5), BigInt::parse("5"), -parsed};
  // The three members are 2^65, 5 and -2^65; the second copies of 2^65 and 5 are dropped.
  EXPECT_EQ(set.size(), 3u);
  // Compares a heap value with an inline one, in both directions with the next line.
  EXPECT_LT(-parsed, BigInt(std::numeric_limits<std::int64_t>::min()));
  EXPECT_GT(parsed, BigInt(std::numeric_limits<std::int64_t>::max()));
}

TEST(BigInt, FromAndToDouble) {
  // Rounds toward zero, not down: flooring would give -3.
  EXPECT_EQ(BigInt::fromDouble(-2.5), -2);
  EXPECT_EQ(BigInt::fromDouble(2.9999), 2);
  // 1e20 is exactly representable as a double, so every digit is known.
  EXPECT_EQ(BigInt::fromDouble(1e20).toString(), "100000000000000000000");
  EXPECT_EQ(BigInt::fromDouble(-1e20).toString(), "-100000000000000000000");
  // 2^63 is the first double too large for the direct cast to int64, while -2^63 in the next line
  // still takes it.
  EXPECT_EQ(BigInt::fromDouble(9223372036854775808.0).toString(), "9223372036854775808");
  EXPECT_EQ(BigInt::fromDouble(-9223372036854775808.0).toInt64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_THROW(BigInt::fromDouble(std::numeric_limits<double>::quiet_NaN()), ArgumentError);
  EXPECT_THROW(BigInt::fromDouble(std::numeric_limits<double>::infinity()), ArgumentError);
  EXPECT_DOUBLE_EQ(BigInt::parse("100000000000000000000").toDouble(), 1e20);
  EXPECT_DOUBLE_EQ(BigInt(-42).toDouble(), -42.0);
}

}  // namespace
}  // namespace qm
