#include "app/ui/wallet/model/coin_widgets.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/ui/wallet/model/coin_test_support.h"
#include "app/ui/wallet/model/wallet_model_test_support.h"

namespace qm::ui {
namespace {

using testing::distributionOf;

constexpr SpreadColours kColours{0xFF0000AA, 0xFFFFFFFF, 0xFFEEEEEE, kCoinWarningColour};

TEST(SpreadBarTest, Rectangles) {
  const std::uint32_t bar = kColours.bar;
  const std::uint32_t bg = kColours.background;
  const std::uint32_t warn = kColours.warning;
  struct Case {
    const char* name;
    std::vector<std::int64_t> values;
    std::set<std::size_t> highlighted;
    double width;
    std::vector<SpreadRect> rects;
  };
  const std::vector<Case> cases = {
      {"no values: one empty block", {}, {}, 200, {{0, 0, 200, 10, kColours.empty}}},
      {"a zero sum: one empty block", {0, 0}, {0}, 200, {{0, 0, 200, 10, kColours.empty}}},
      {"one coin ends in its gap", {5}, {}, 200, {{0, 0, 200, 10, bg}, {0, 0, 198.5, 10, bar}}},
      {"one coin under 4 wide has no gap", {5}, {}, 3, {{0, 0, 3, 10, bg}, {0, 0, 3, 10, bar}}},
      {"exactly 4 wide has its gap", {5}, {}, 4, {{0, 0, 4, 10, bg}, {0, 0, 2.5, 10, bar}}},
      {"a narrow segment touches its neighbour",
       {97, 3},
       {0},
       100,
       {{0, 0, 100, 10, bg}, {0, 0, 95.5, 10, warn}, {97, 0, 3, 10, bar}}},
      {"segments proportional, highlighted in the warning colour",
       {300, 100},
       {1},
       100,
       {{0, 0, 100, 10, bg}, {0, 0, 73.5, 10, bar}, {75, 0, 23.5, 10, warn}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(spreadRects(c.values, c.highlighted, c.width, 10, kColours), c.rects);
  }
}

TEST(SpreadBarTest, RepaintRule) {
  const auto values = std::make_shared<const std::vector<std::int64_t>>(std::vector<std::int64_t>{1, 2});
  const auto equalValues = std::make_shared<const std::vector<std::int64_t>>(*values);
  const auto set = std::make_shared<const std::set<std::size_t>>();
  const auto equalSet = std::make_shared<const std::set<std::size_t>>();
  const SpreadPaint before{values, set, kColours};
  struct Case {
    const char* name;
    SpreadPaint next;
    bool repaint;
  };
  SpreadColours otherEmpty = kColours;
  otherEmpty.empty = 0xFF000000;
  SpreadColours otherBar = kColours;
  otherBar.bar = 0xFF00FF00;
  SpreadColours otherBackground = kColours;
  otherBackground.background = 0xFF111111;
  const std::vector<Case> cases = {
      {"the same objects and colours", {values, set, kColours}, false},
      {"only the empty colour changed", {values, set, otherEmpty}, false},
      {"an equal but new list", {equalValues, set, kColours}, true},
      {"an equal but new set", {values, equalSet, kColours}, true},
      {"another bar colour", {values, set, otherBar}, true},
      {"another background colour", {values, set, otherBackground}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(spreadShouldRepaint(before, c.next), c.repaint);
  }
}

TEST(SpreadBarTest, BarsOfADistributionAndOfAPlan) {
  const l10n::Formats en = testing::formatsOf("en");
  const auto distribution = distributionOf({{"s:0", 3'000}, {"s:1", 3'000}, {"big:0", 10'001}, {"t:0", 1'500}});
  const SpreadBarData of = SpreadBarData::of(en, distribution);
  EXPECT_EQ(*of.values, (std::vector<std::int64_t>{10'001, 3'000, 3'000, 1'500}));
  EXPECT_EQ(*of.highlighted, (std::set<std::size_t>{0}));
  EXPECT_EQ(of.height, 28);
  EXPECT_EQ(of.label, "Largest coin holds 57% of the balance");

  // 10,001 in two pieces: two whole-satoshi segments of 5,000, the
  // remainder not drawn; the others stay whole, all largest first.
  const app::CoinSplitPlan plan(distribution, {"big:0"}, {app::SplitSize::perCoin, 2, 25'000});
  const SpreadBarData after = SpreadBarData::after(en, plan);
  EXPECT_EQ(*after.values, (std::vector<std::int64_t>{5'000, 5'000, 3'000, 3'000, 1'500}));
  EXPECT_TRUE(after.highlighted->empty());
  EXPECT_EQ(after.height, 16);
  EXPECT_EQ(after.label, "After: largest coin about " + en.percent(plan.largestShareAfter()) + " of the balance");
}

TEST(CoinTextsTest, SatsAndReceived) {
  const l10n::Formats en = testing::formatsOf("en");
  EXPECT_EQ(satsText(en, 25'000), "25,000 sats");
  const DateTime t = DateTime::utc(2026, 3, 5, 12);
  EXPECT_EQ(receivedText(en, t), en.shortDate(t.toLocal()));
  EXPECT_NE(receivedText(en, t).find("Mar"), std::string::npos);
}

TEST(SplitSizeOptionsTest, TheFieldAndTheStepper) {
  const auto distribution = distributionOf({{"a:0", 900'000}, {"b:0", 3'000}, {"c:0", 3'000}});
  const app::CoinSplitPlan first(distribution, {"a:0"});
  SplitSizeOptionsModel options(first);
  EXPECT_EQ(options.aboutText(), "25000");

  // "500" gives a plan at the floor of 1,000 while the field keeps "500".
  std::optional<app::CoinSplitPlan> plan = options.editAbout(first, "500");
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->size(), app::SplitSize::aboutSats);
  EXPECT_EQ(plan->aboutSats(), 1'000);
  EXPECT_EQ(options.aboutText(), "500");
  // Text that does not read changes no plan.
  for (const char* text : {"", "12a", " 7"}) {
    SCOPED_TRACE(text);
    EXPECT_FALSE(options.editAbout(*plan, text));
  }

  // The stepper from another mode switches to pieces per coin; its bounds.
  const app::CoinSplitPlan stepped = SplitSizeOptionsModel::step(*plan, 3);
  EXPECT_EQ(stepped.size(), app::SplitSize::perCoin);
  EXPECT_EQ(stepped.perCoin(), 3);
  struct Case {
    std::int64_t value;
    bool minus;
    bool plus;
  };
  for (const Case& c : std::vector<Case>{{2, false, true}, {3, true, true}, {49, true, true}, {50, true, false}}) {
    SCOPED_TRACE(c.value);
    const PiecesStepperState s = SplitSizeOptionsModel::stepper(SplitSizeOptionsModel::step(first, c.value));
    EXPECT_EQ(s.value, c.value);
    EXPECT_EQ(s.minusEnabled(), c.minus);
    EXPECT_EQ(s.plusEnabled(), c.plus);
  }

  // A choice keeps the other settings; a cleared choice is nothing.
  const std::optional<app::CoinSplitPlan> chosen = SplitSizeOptionsModel::choose(stepped, app::SplitSize::likeMyCoins);
  ASSERT_TRUE(chosen);
  EXPECT_EQ(chosen->size(), app::SplitSize::likeMyCoins);
  EXPECT_EQ(chosen->perCoin(), 3);
  EXPECT_FALSE(SplitSizeOptionsModel::choose(stepped, std::nullopt));
}

}  // namespace
}  // namespace qm::ui
