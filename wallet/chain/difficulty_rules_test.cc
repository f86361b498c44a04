#include "wallet/chain/difficulty_rules.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/async/event_loop.h"

namespace qm::wallet {
namespace {

using bsv::BlockHeader;
using bsv::Uint256;

// A synthetic main-network branch: headers by height, no proof of work (the
// rules never look at hashes).
class MapAncestry : public HeaderAncestry {
 public:
  std::map<std::int64_t, BlockHeader> headers;
  Future<std::optional<BlockHeader>> headerAt(std::int64_t height) override {
    auto it = headers.find(height);
    if (it == headers.end()) co_return std::nullopt;
    co_return it->second;
  }
};

BlockHeader headerWith(std::uint32_t bits, std::uint32_t timestamp, std::uint32_t nonce = 0) {
  BlockHeader h;
  h.version = 1;
  h.bits = bits;
  h.timestamp = timestamp;
  h.nonce = nonce;
  return h;
}

// Headers from `from` to `to` at 600-second spacing with the same bits.
std::shared_ptr<MapAncestry> regularBranch(std::int64_t from, std::int64_t to, std::uint32_t bits) {
  auto a = std::make_shared<MapAncestry>();
  for (std::int64_t h = from; h <= to; ++h) {
    a->headers[h] = headerWith(bits, static_cast<std::uint32_t>(1500000000 + 600 * (h - from)));
  }
  return a;
}

struct RulesTest : ::testing::Test {
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  const NetworkParams& main = NetworkParams::mainnet();

  DifficultyVerdict check(const NetworkParams& params, std::int64_t height, std::uint32_t bits,
                          std::shared_ptr<MapAncestry> ancestry) {
    BlockHeader parent = ancestry->headers.at(height - 1);
    BlockHeader header = headerWith(bits, parent.timestamp + 600);
    return loop->runUntilComplete(DifficultyRules::check(params, height, header, parent, ancestry));
  }
};

constexpr std::uint32_t kBits = 0x1802a8e4;  // a main-network difficulty of the DAA era

TEST_F(RulesTest, EraBoundariesPickTheirRule) {
  // The bits a header carries are compared with: its parent's (legacy), a
  // step bound from its parent's (EDA), or the DAA's computation.
  auto branch = regularBranch(478000, 504100, kBits);
  const std::uint32_t doubled = NetworkParams::targetToBits(NetworkParams::bitsToTarget(kBits) * 2);
  struct Case {
    std::int64_t height;
    std::uint32_t bits;
    DifficultyVerdict verdict;
  };
  const Case cases[] = {
      {478558, kBits, {true, "legacy-same-period", kBits}},
      {478558, doubled, {false, "legacy-same-period", kBits}},
      {478559, doubled, {true, "eda-bound", std::nullopt}},
      {504031, doubled, {true, "eda-bound", std::nullopt}},
      {504032, kBits, {true, "daa", kBits}},
      {504032, doubled, {false, "daa", kBits}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check(main, c.height, c.bits, branch), c.verdict) << c.height << " bits " << bitsHex(c.bits);
  }
  // A window header missing: the step bound instead.
  branch->headers.erase(504032 - 147);
  EXPECT_EQ(check(main, 504032, doubled, branch), (DifficultyVerdict{true, "daa-bound (window unavailable)", {}}));
  EXPECT_EQ(check(main, 504032, NetworkParams::targetToBits(NetworkParams::bitsToTarget(kBits) * 5), branch),
            (DifficultyVerdict{false, "daa-bound (window unavailable)", {}}));
}

TEST_F(RulesTest, OtherNetworksAreHeldOnlyToTheLimit) {
  auto branch = regularBranch(2000, 2020, 0x207fffff);
  for (const NetworkParams* p : {&NetworkParams::testnet(), &NetworkParams::regtest()}) {
    for (std::int64_t height : {2016, 2017}) {
      EXPECT_EQ(check(*p, height, 0x1d00ffff, branch), (DifficultyVerdict{true, "pow-limit-only", {}}));
    }
  }
  EXPECT_EQ((DifficultyVerdict{true, "pow-limit-only", {}}).toString(), "DifficultyVerdict(ok: true, rule: pow-limit-only)");
  EXPECT_EQ((DifficultyVerdict{false, "daa", 0x1802a8e4}).toString(),
            "DifficultyVerdict(ok: false, rule: daa, expected: 0x1802a8e4)");
}

TEST_F(RulesTest, RetargetReadsThePeriodStartAndTheParent) {
  // Heights 30240 - 2016 .. 30239 with two-week spacing overall: half the
  // time (one week) makes the target half as large.
  const std::int64_t height = 15 * 2016;
  auto branch = std::make_shared<MapAncestry>();
  const std::uint32_t start = 1300000000;
  for (std::int64_t h = height - 2016; h < height; ++h) {
    branch->headers[h] = headerWith(0x1c00ffff, start + static_cast<std::uint32_t>((h - (height - 2016)) * 300));
  }
  const std::uint32_t week = 7 * 24 * 3600;
  // The span runs from the period start (height - 2016) to the parent.
  const std::uint32_t expected =
      NetworkParams::targetToBits(NetworkParams::bitsToTarget(0x1c00ffff) * (2015 * 300) / (2 * week));
  EXPECT_EQ(check(main, height, expected, branch), (DifficultyVerdict{true, "legacy-retarget", expected}));
  EXPECT_EQ(check(main, height, 0x1c00ffff, branch), (DifficultyVerdict{false, "legacy-retarget", expected}));
  branch->headers.erase(height - 2016);
  EXPECT_EQ(check(main, height, 0x1c00ffff, branch),
            (DifficultyVerdict{true, "legacy-retarget-bound (period start unavailable)", {}}));
}

TEST_F(RulesTest, LegacyRetargetClampsAndThePublicVector) {
  // The public vector: a period that took 1022578 seconds.
  EXPECT_EQ(DifficultyRules::legacyRetargetBits(main, 1261130161, 0x1d00ffff, 1262152739), 0x1d00d86au);
  const std::uint32_t bits = 0x1c00ffff;
  const std::int64_t t0 = 1300000000;
  auto at = [&](std::int64_t span) { return DifficultyRules::legacyRetargetBits(main, t0, bits, t0 + span); };
  EXPECT_EQ(at(100), at(302400));
  EXPECT_EQ(at(-5000), at(302400));
  EXPECT_EQ(at(302400), NetworkParams::targetToBits(NetworkParams::bitsToTarget(bits) / 4));
  EXPECT_EQ(at(99999999), at(4838400));
  EXPECT_EQ(at(4838400), NetworkParams::targetToBits(NetworkParams::bitsToTarget(bits) * 4));
  EXPECT_NE(at(302401 * 2), at(302400));
  // Never easier than the limit.
  EXPECT_EQ(DifficultyRules::legacyRetargetBits(main, t0, 0x1d00ffff, t0 + 4838400), 0x1d00ffffu);
}

TEST_F(RulesTest, StepBound) {
  const std::uint32_t prev = 0x1c00ffff;  // target 0xffff * 2^200
  struct Case {
    const char* name;
    std::uint32_t next;
    bool ok;
  };
  const Case cases[] = {
      {"equal bits", prev, true},
      {"exactly four times", 0x1c03fffc, true},
      {"one unit above four times", 0x1c03fffd, false},
      {"exactly a quarter", 0x1b3fffc0, true},
      {"below a quarter", 0x1b3fffbf, false},
      {"no target", 0x1c80ffff, false},
  };
  for (const auto& c : cases) EXPECT_EQ(DifficultyRules::withinStepBound(main, prev, c.next), c.ok) << c.name;
  // Four times is capped at the limit.
  EXPECT_TRUE(DifficultyRules::withinStepBound(main, 0x1c7fffff, 0x1d00ffff));
  EXPECT_FALSE(DifficultyRules::withinStepBound(main, 0x1c7fffff, 0x1d010000));
  EXPECT_FALSE(DifficultyRules::withinStepBound(main, 0x1d80ffff, 0x1d00ffff));
}

// The bits the adjustment gives for chosen suitable indexes, summed here.
std::uint32_t daaFrom(const std::vector<BlockHeader>& w, std::size_t first, std::size_t last) {
  using Wide = boost::multiprecision::int1024_t;
  Wide work = 0;
  for (std::size_t k = first + 1; k <= last; ++k) work += Wide(DifficultyRules::blockWork(w[k].bits));
  const Wide projected = work * 600 / (static_cast<std::int64_t>(w[last].timestamp) - w[first].timestamp);
  return NetworkParams::targetToBits(Uint256(((Wide(1) << 256) - projected) / projected));
}

TEST_F(RulesTest, DaaTakesTheMedianByTimeAtBothEnds) {
  std::vector<BlockHeader> window;
  for (std::uint32_t k = 0; k < 147; ++k) window.push_back(headerWith(kBits, 1500000000 + 600 * k));
  // In order: indexes 1 and 145, a steady chain keeps its bits.
  EXPECT_EQ(DifficultyRules::daaBits(main, window), daaFrom(window, 1, 145));
  EXPECT_EQ(DifficultyRules::daaBits(main, window), kBits);

  auto outOfOrder = window;
  outOfOrder[146].timestamp = outOfOrder[145].timestamp - 1;  // median of the last three is 146
  outOfOrder[0].timestamp = outOfOrder[2].timestamp - 1;      // median of the first three is 0
  EXPECT_EQ(DifficultyRules::daaBits(main, outOfOrder), daaFrom(outOfOrder, 0, 146));
  EXPECT_NE(daaFrom(outOfOrder, 0, 146), daaFrom(outOfOrder, 1, 145));

  // A timespan far below the clamp counts as 72 blocks: at most twice as hard.
  auto fast = window, clampEdge = window, slow = window, slowEdge = window;
  for (std::uint32_t k = 0; k < 147; ++k) {
    fast[k].timestamp = 1500000000 + k;
    clampEdge[k].timestamp = 1500000000 + 300 * k;
    slow[k].timestamp = 1500000000 + 5000 * k;
    slowEdge[k].timestamp = 1500000000 + 1200 * k;
  }
  EXPECT_EQ(DifficultyRules::daaBits(main, fast), DifficultyRules::daaBits(main, clampEdge));
  EXPECT_EQ(DifficultyRules::daaBits(main, slow), DifficultyRules::daaBits(main, slowEdge));
  EXPECT_NE(DifficultyRules::daaBits(main, fast), DifficultyRules::daaBits(main, slow));

  EXPECT_THROW(DifficultyRules::daaBits(main, std::vector<BlockHeader>(146)), ArgumentError);
}

TEST(DifficultyRulesTest, BlockWork) {
  EXPECT_EQ(DifficultyRules::blockWork(0x1d00ffff), (Uint256(1) << 32) + (Uint256(1) << 16) + 1);
  EXPECT_EQ(DifficultyRules::blockWork(0x1d80ffff), 0);
  EXPECT_EQ(DifficultyRules::blockWork(0x207fffff), 2);
}

}  // namespace
}  // namespace qm::wallet
