#include "app/services/receive_split_rule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <set>

#include "platform/log/errors.h"

namespace qm::app::testing {
namespace {

std::int64_t receiveSplitSum(const std::vector<std::int64_t>& parts) {
  return std::accumulate(parts.begin(), parts.end(), std::int64_t{0});
}

TEST(ReceiveSplitRule, PartsTable) {
  struct Case {
    const char* name;
    std::int64_t total;
    ReceiveSplit split;
    std::size_t fewest;
    std::size_t most;
  };
  const Case cases[] = {
      {"off keeps one part", 1'000'000, ReceiveSplit::off, 1, 1},
      {"off, one satoshi", 1, ReceiveSplit::off, 1, 1},
      {"1,500 with five gives one part", 1'500, ReceiveSplit::five, 1, 1},
      {"2,500 with five gives two parts", 2'500, ReceiveSplit::five, 2, 2},
      {"999 with automatic", 999, ReceiveSplit::automatic, 1, 1},
      {"exactly 2,000 with two", 2'000, ReceiveSplit::two, 2, 2},
      {"1,000,000 with automatic", 1'000'000, ReceiveSplit::automatic, 2, 5},
      {"three", 1'000'000, ReceiveSplit::three, 3, 3},
      {"four", 1'000'000, ReceiveSplit::four, 4, 4},
      {"five", 1'000'000, ReceiveSplit::five, 5, 5},
      {"4,999 with five gives four", 4'999, ReceiveSplit::five, 4, 4},
  };
  crypto::SeededRandom random(127);
  for (const auto& c : cases) {
    for (int draw = 0; draw < 50; ++draw) {
      auto parts = ReceiveSplitRule::parts(c.total, c.split, &random);
      ASSERT_GE(parts.size(), c.fewest) << c.name;
      ASSERT_LE(parts.size(), c.most) << c.name;
      EXPECT_EQ(receiveSplitSum(parts), c.total) << c.name;
      if (parts.size() > 1) {
        EXPECT_GE(*std::min_element(parts.begin(), parts.end()), ReceiveSplitRule::kMinPartSats) << c.name;
      }
    }
  }
  // The secure source draws as the seeded one does.
  auto parts = ReceiveSplitRule::parts(1'000'000, ReceiveSplit::automatic);
  EXPECT_GE(parts.size(), 2u);
  EXPECT_LE(parts.size(), 5u);
  EXPECT_EQ(receiveSplitSum(parts), 1'000'000);
}

TEST(ReceiveSplitRule, AutomaticDrawsEveryCountAndOrder) {
  crypto::SeededRandom random(5);
  std::set<std::size_t> counts;
  bool largestFirstSeen = false;
  bool largestLaterSeen = false;
  for (int draw = 0; draw < 10'000; ++draw) {
    const std::int64_t total = 1'000 + random.nextInt(10'000'000);
    auto parts = ReceiveSplitRule::parts(total, ReceiveSplit::automatic, &random);
    ASSERT_EQ(receiveSplitSum(parts), total) << total;
    if (parts.size() > 1) {
      ASSERT_GE(*std::min_element(parts.begin(), parts.end()), 1'000) << total;
      const bool largestFirst = parts.front() == *std::max_element(parts.begin(), parts.end());
      largestFirstSeen |= largestFirst;
      largestLaterSeen |= !largestFirst;
    }
    counts.insert(parts.size());
  }
  for (std::size_t n = 2; n <= 5; ++n) EXPECT_TRUE(counts.count(n)) << n;
  EXPECT_TRUE(largestFirstSeen);
  EXPECT_TRUE(largestLaterSeen);
}

TEST(ReceiveSplitRule, ATotalBelowOneFails) {
  for (std::int64_t total : {std::int64_t{0}, std::int64_t{-1}, INT64_MIN}) {
    try {
      ReceiveSplitRule::parts(total, ReceiveSplit::off);
      ADD_FAILURE() << total;
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.name(), "totalSats");
      EXPECT_EQ(e.message(), "must be positive");
    }
  }
}

TEST(ReceiveSplitRule, SendingPrivacyOfEachSplit) {
  struct Case {
    ReceiveSplit split;
    std::optional<wallet::PaymentPrivacy> privacy;
  };
  auto spread = [](std::int64_t parts, bool random) {
    return wallet::PaymentPrivacy{.maxChangeParts = parts, .randomChangeParts = random, .minChangePartSats = 1'000,
                                  .spreadInputs = true, .maxInputs = 6};
  };
  const Case cases[] = {
      {ReceiveSplit::off, std::nullopt},         {ReceiveSplit::automatic, spread(5, true)},
      {ReceiveSplit::two, spread(2, false)},     {ReceiveSplit::three, spread(3, false)},
      {ReceiveSplit::four, spread(4, false)},    {ReceiveSplit::five, spread(5, false)},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ReceiveSplitRule::sendingPrivacy(c.split), c.privacy) << c.split;
  }
}

}  // namespace
}  // namespace qm::app::testing
