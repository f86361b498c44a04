// The bound of 200,000 side headers, with several branches and with one
// branch that alone passes it (in memory: the bound is memory only, and the
// branches are long).

#include <gtest/gtest.h>

#include "platform/log/logger.h"
#include "wallet/chain/block_header_chain.h"
#include "wallet/chain/chain_test_support.h"

namespace qm::wallet::testing {
namespace {

using qm::testing::RegtestChain;

// About 65,537 times the work of a regtest header.
constexpr std::uint32_t kHardBits = 0x1f00ffff;

class SideBranchBoundTest : public ChainFixture<MemoryChainBackend> {
 protected:
  void mineHard(int count) {
    for (int i = 0; i < count; ++i) {
      RegtestChain::MineOptions options;
      options.bits = kHardBits;
      regtest.mine(std::move(options));
    }
  }
  std::unique_ptr<BlockHeaderChain> chainOfRegtest() {
    auto chain = makeChain();
    for (const auto& r : acceptAll(*chain, regtest.headers(0, regtest.tipHeight()))) EXPECT_TRUE(r.accepted);
    return chain;
  }
  std::vector<HeaderAcceptResult> acceptInBatches(BlockHeaderChain& chain, const std::vector<bsv::BlockHeader>& all) {
    std::vector<HeaderAcceptResult> results;
    for (std::size_t from = 0; from < all.size(); from += 2000) {
      std::vector<bsv::BlockHeader> batch(all.begin() + static_cast<std::ptrdiff_t>(from),
                                          all.begin() + static_cast<std::ptrdiff_t>(std::min(all.size(), from + 2000)));
      for (auto& r : acceptAll(chain, std::move(batch))) results.push_back(std::move(r));
    }
    return results;
  }
};

TEST_F(SideBranchBoundTest, SeveralBranchesKeepTheHeaviest) {
  regtest.mineBlocks(5);
  mineHard(5);  // active work above 5: 327,685; above 6: 262,148
  auto chain = chainOfRegtest();
  const auto a = RegtestChain::fastHeaders(150000, regtest.at(5).header, 1);   // work 300,000
  const auto b = RegtestChain::fastHeaders(50001, regtest.at(6).header, 2);    // work 100,002
  LogCapture log;
  for (const auto& r : acceptInBatches(*chain, a)) ASSERT_TRUE(r.accepted && !r.newTip) << r.toString();
  const auto results = acceptInBatches(*chain, b);
  for (std::size_t i = 0; i + 1 < results.size(); ++i) ASSERT_TRUE(results[i].accepted) << i;
  // The header that passed the bound went with its branch.
  EXPECT_EQ(results.back(), HeaderAcceptResult::rejected(
                                HeaderRejectReason::storage,
                                "not accepted: its side branch was discarded to stay within 200000 side headers", 50007));
  EXPECT_EQ(chain->sideHeaderCount(), 150000u);
  EXPECT_TRUE(chain->holdsSideHeader(hashOf(a.back())));
  EXPECT_FALSE(chain->holdsSideHeader(hashOf(b.front())));
  EXPECT_TRUE(log.contains("Discarded side branches to stay within 200000 headers"));
  EXPECT_EQ(chain->tipHeight(), 10);
}

TEST_F(SideBranchBoundTest, OneBranchPastTheBoundIsDiscardedEvenWhenItWouldWin) {
  // Active work above 5 is exactly 400,000: 6 hard headers and 3389 plain.
  regtest.setSpacing(1);
  regtest.mineBlocks(5);
  mineHard(6);
  regtest.mineBlocks(3389);
  auto chain = chainOfRegtest();
  const std::int64_t tipHeight = chain->tipHeight();
  const std::string tip = hashOf(*chain->tip());
  const auto side = RegtestChain::fastHeaders(200001, regtest.at(5).header, 3);  // 200,000 of them tie
  LogCapture log;
  const auto results = acceptInBatches(*chain, side);
  for (std::size_t i = 0; i + 1 < results.size(); ++i) ASSERT_TRUE(results[i].accepted && !results[i].newTip) << i;
  // The last header makes the branch heavier, but its branch is gone: the
  // active chain stays as it was, linked and whole.
  EXPECT_FALSE(results.back().accepted);
  EXPECT_EQ(results.back().reason, HeaderRejectReason::storage);
  EXPECT_TRUE(log.contains("Side branch exceeds 200000 headers without overtaking the active chain; discarding it"));
  EXPECT_EQ(chain->sideHeaderCount(), 0u);
  EXPECT_EQ(chain->tipHeight(), tipHeight);
  EXPECT_EQ(hashOf(*chain->tip()), tip);
  EXPECT_EQ(run(backend.storage.getBestHeight()), tipHeight);
  EXPECT_EQ(hashOf(*run(chain->getHeaderByHeight(tipHeight))), tip);
  // The chain still takes headers.
  EXPECT_TRUE(run(chain->acceptHeader(regtest.mine().header)).newTip);
}

}  // namespace
}  // namespace qm::wallet::testing
