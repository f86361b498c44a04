/*
 * Checks the form of UUIDs, the repeatability and range of the seeded generator, and the edge
 * cases of the secure source. The seeded tests run two generators from one seed side by side,
 * while the secure ones can only check sizes, bounds and the absence of repeats.
 */
#include "platform/crypto/random.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "platform/log/errors.h"

namespace qm::crypto {
namespace {

// 8-4-4-4-12 lower-case hex digits, version nibble 4, variant 8, 9, a or b.
bool isUuidV4(const std::string& id) {
  // Settling the length first keeps the fixed positions 14 and 19 below within the string.
  if (id.size() != 36) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return id[14] == '4' && std::string("89ab").find(id[19]) != std::string::npos;
}

TEST(RandomTest, UuidV4Form) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = uuidV4();
    EXPECT_TRUE(isUuidV4(id)) << id;
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 200u);
}

TEST(RandomTest, SeededUuidsRepeatPerSeed) {
  SeededRandom a(7), b(7);
  const std::string first = uuidV4(a);
  EXPECT_EQ(first, uuidV4(b));
  // The first UUID moved the generator on, so the same object now gives a different one.
  EXPECT_NE(first, uuidV4(a));
  EXPECT_TRUE(isUuidV4(first)) << first;
}

TEST(RandomTest, SeededGeneratorIsDeterministicAndInRange) {
  SeededRandom a(42), b(42);
  std::set<int64_t> values;
  for (int i = 0; i < 1000; ++i) {
    const int64_t v = a.nextInt(10);
    // Both generators must make the same calls in the same order, or their engines drift apart and
    // later comparisons fail.
    EXPECT_EQ(v, b.nextInt(10));
    ASSERT_GE(v, 0);
    ASSERT_LT(v, 10);
    values.insert(v);
    const double d = a.nextDouble();
    EXPECT_EQ(d, b.nextDouble());
    ASSERT_GE(d, 0.0);
    ASSERT_LT(d, 1.0);
  }
  // With 1000 draws over ten values, a missing value points to a fault in the range rather than to
  // chance.
  EXPECT_EQ(values.size(), 10u);
  EXPECT_EQ(a.nextInt(1), 0);
  EXPECT_THROW(a.nextInt(0), ArgumentError);
  EXPECT_THROW(a.nextInt(-5), ArgumentError);
}

TEST(RandomTest, SecureSource) {
  EXPECT_EQ(secureRandomBytes(0).size(), 0u);
  const Bytes a = secureRandomBytes(32), b = secureRandomBytes(32);
  EXPECT_NE(a, b);
  // An all-zero result would mean the buffer was never filled; by chance it has odds of 1 in
  // 2^256.
  EXPECT_NE(a, Bytes(32, 0));
  EXPECT_EQ(secureRandomSecret(16).size(), 16u);
  for (int i = 0; i < 100; ++i) EXPECT_LT(secureRandomUniform(3), 3u);
  EXPECT_EQ(secureRandomUniform(1), 0u);
  EXPECT_THROW(secureRandomUniform(0), ArgumentError);
}

}  // namespace
}  // namespace qm::crypto
