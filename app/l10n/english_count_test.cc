/*
 * Checks digits and nouns together: a table runs small counts through the 64-bit and BigInt
 * overloads, and one larger number covers the BigInt path that cannot narrow.
 */
#include "app/l10n/english_count.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::l10n::testing {
namespace {

TEST(EnglishCount, TheNounAgreesWithItsNumber) {
  struct Case {
    std::int64_t n;
    std::string count;
    std::string satoshis;
    std::string sats;
  };
  // 11 and 21 show that the last digit does not decide the noun, and 100000 that no grouping
  // separator is written.
  const Case cases[] = {
      {0, "0 payments", "0 satoshis of BSV", "0 sats"},
      {1, "1 payment", "1 satoshi of BSV", "1 sat"},
      {2, "2 payments", "2 satoshis of BSV", "2 sats"},
      {11, "11 payments", "11 satoshis of BSV", "11 sats"},
      {21, "21 payments", "21 satoshis of BSV", "21 sats"},
      {100000, "100000 payments", "100000 satoshis of BSV", "100000 sats"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(englishCount(c.n, "payment", "payments"), c.count) << c.n;
    EXPECT_EQ(englishSatoshisOfBsv(c.n), c.satoshis) << c.n;
    EXPECT_EQ(englishSats(c.n), c.sats) << c.n;
    EXPECT_EQ(englishSats(BigInt(c.n)), c.sats) << c.n;
  }
  // 10 to the power of 20 lies above the 64-bit maximum of about 9.2 times 10 to the power of 18.
  const BigInt huge = BigInt::parse("100000000000000000000");
  EXPECT_EQ(englishSatoshisOfBsv(huge), "100000000000000000000 satoshis of BSV");
}

}  // namespace
}  // namespace qm::l10n::testing
