#include "app/services/coin_split_plan.h"

#include <gtest/gtest.h>

namespace qm::app::testing {
namespace {

std::vector<DistributionCoin> splitCoins(std::initializer_list<std::int64_t> amounts) {
  std::vector<DistributionCoin> coins;
  int n = 0;
  for (auto sats : amounts) coins.push_back({"tx" + std::to_string(n++) + ":0", sats});
  return coins;
}

TEST(UtxoDistribution, FiguresOfTheSpread) {
  std::vector<DistributionCoin> tenMillionAndNine = splitCoins({10'000'000});
  for (int k = 0; k < 9; ++k) tenMillionAndNine.push_back({"small:" + std::to_string(k), 1'000});
  std::vector<DistributionCoin> farAboveMedian = splitCoins({20'001});
  for (int k = 0; k < 200; ++k) farAboveMedian.push_back({"small:" + std::to_string(k), 1'000});
  struct Case {
    const char* name;
    std::vector<DistributionCoin> coins;
    std::int64_t total;
    std::int64_t median;
    std::int64_t largest;
    std::int64_t pieceSats;
    std::vector<std::string> oversized;
  };
  const Case cases[] = {
      {"no coins", {}, 0, 0, 0, 1'000, {}},
      {"5,000 and two of 3,000", {{"b:1", 3'000}, {"c:0", 5'000}, {"a:1", 3'000}}, 11'000, 3'000, 5'000, 3'000, {}},
      {"an even count takes the mean", splitCoins({5'000, 3'000}), 8'000, 4'000, 5'000, 4'000, {}},
      {"the mean is rounded down", splitCoins({3, 4}), 7, 3, 4, 1'000, {}},
      {"one large coin among nine small ones", tenMillionAndNine, 10'009'000, 1'000, 10'000'000, 1'000, {"tx0:0"}},
      {"a coin under 2,000 is never oversized", splitCoins({1'999, 10, 10}), 2'019, 10, 1'999, 1'000, {}},
      {"above ten times the median, under 10 % of the total", farAboveMedian, 220'001, 1'000, 20'001, 1'000,
       {"tx0:0"}},
      {"equal coins stand out from nothing", splitCoins({5'000, 5'000, 5'000}), 15'000, 5'000, 5'000, 5'000, {}},
  };
  for (const auto& c : cases) {
    UtxoDistribution d(c.coins);
    EXPECT_EQ(d.total(), c.total) << c.name;
    EXPECT_EQ(d.median(), c.median) << c.name;
    EXPECT_EQ(d.largest(), c.largest) << c.name;
    EXPECT_EQ(d.pieceSats(), c.pieceSats) << c.name;
    std::vector<std::string> oversized;
    for (const auto& coin : d.oversized()) oversized.push_back(coin.key);
    EXPECT_EQ(oversized, c.oversized) << c.name;
    EXPECT_DOUBLE_EQ(d.largestShare(), c.total == 0 ? 0.0 : static_cast<double>(c.largest) / c.total) << c.name;
  }
  UtxoDistribution sorted({{"b:1", 3'000}, {"c:0", 5'000}, {"a:1", 3'000}});
  EXPECT_EQ(sorted.coins(), (std::vector<DistributionCoin>{{"c:0", 5'000}, {"a:1", 3'000}, {"b:1", 3'000}}));
}

TEST(CoinSplitPlan, PlanTable) {
  const UtxoDistribution medianOf500(splitCoins({2'500, 500, 500}));
  const UtxoDistribution lumpy(splitCoins({100'000, 30'000, 20'000, 10'000}));
  struct Case {
    const char* name;
    UtxoDistribution distribution;
    std::vector<std::string> chosen;
    CoinSplitPlan::Settings settings;
    std::int64_t perCoin;
    std::int64_t aboutSats;
    std::optional<std::int64_t> partSats;
    std::int64_t newCoins;
    std::int64_t coinsAfter;
    bool capped;
  };
  const Case cases[] = {
      {"perCoin 100 is kept to 50", lumpy, {"tx0:0"}, {SplitSize::perCoin, 100, 25'000}, 50, 25'000, std::nullopt, 50,
       53, false},
      {"perCoin 1 is kept to 2", lumpy, {"tx0:0"}, {SplitSize::perCoin, 1, 25'000}, 2, 25'000, std::nullopt, 2, 5,
       false},
      {"aboutSats 500 becomes 1,000", lumpy, {"tx3:0"}, {SplitSize::aboutSats, 10, 500}, 10, 1'000, 1'000, 10, 13,
       false},
      {"2,500 like coins of a median of 500 gives 2 pieces", medianOf500, {"tx0:0"}, {}, 10, 25'000, 1'000, 2, 4,
       false},
      {"100,000 in pieces of about 1,000 gives 50 and is capped", lumpy, {"tx0:0"}, {SplitSize::aboutSats, 10, 1'000},
       10, 1'000, 1'000, 50, 53, true},
      {"a coin under 2,000 gives fewer than 2 pieces", medianOf500, {"tx1:0"}, {}, 10, 25'000, 1'000, 0, 2, false},
      {"a piece size above the coin still gives 2", lumpy, {"tx3:0"}, {SplitSize::aboutSats, 10, 9'000}, 10, 9'000,
       9'000, 2, 5, false},
      {"several coins", lumpy, {"tx1:0", "tx2:0"}, {SplitSize::likeMyCoins, 10, 25'000}, 10, 25'000, 25'000, 4, 6,
       false},
      {"unknown keys are ignored", lumpy, {"nope:9"}, {}, 10, 25'000, 25'000, 0, 4, false},
  };
  for (const auto& c : cases) {
    CoinSplitPlan plan(c.distribution, c.chosen, c.settings);
    EXPECT_EQ(plan.perCoin(), c.perCoin) << c.name;
    EXPECT_EQ(plan.aboutSats(), c.aboutSats) << c.name;
    EXPECT_EQ(plan.partSats(), c.partSats) << c.name;
    EXPECT_EQ(plan.newCoins(), c.newCoins) << c.name;
    EXPECT_EQ(plan.coinsAfter(), c.coinsAfter) << c.name;
    EXPECT_EQ(plan.capped(), c.capped) << c.name;
  }
}

TEST(CoinSplitPlan, ShareAfterAndCopies) {
  const UtxoDistribution lumpy(splitCoins({100'000, 30'000, 20'000, 10'000}));
  CoinSplitPlan plan(lumpy, {"tx2:0", "tx0:0"}, {SplitSize::perCoin, 4, 25'000});
  EXPECT_EQ(plan.chosen(), (std::vector<DistributionCoin>{{"tx0:0", 100'000}, {"tx2:0", 20'000}}));
  EXPECT_EQ(plan.chosenSats(), 120'000);
  // 100,000 in 4 pieces is 25,000; the untouched 30,000 is now the largest.
  EXPECT_DOUBLE_EQ(plan.largestShareAfter(), 30'000.0 / 160'000.0);
  auto more = plan.copyWith(std::nullopt, std::nullopt, 10);
  EXPECT_EQ(more.chosen(), plan.chosen());
  EXPECT_EQ(more.perCoin(), 10);
  EXPECT_EQ(more.size(), SplitSize::perCoin);
  auto all = plan.copyWith(std::vector<std::string>{"tx0:0", "tx1:0", "tx2:0", "tx3:0"}, SplitSize::aboutSats,
                           std::nullopt, 200);
  EXPECT_EQ(all.aboutSats(), 1'000);
  EXPECT_EQ(all.perCoin(), 4);
  EXPECT_EQ(all.chosen().size(), 4u);
  EXPECT_TRUE(all.capped());
  EXPECT_DOUBLE_EQ(all.largestShareAfter(), 2'000.0 / 160'000.0);
  EXPECT_DOUBLE_EQ(CoinSplitPlan(UtxoDistribution(), {}).largestShareAfter(), 0.0);
}

}  // namespace
}  // namespace qm::app::testing
