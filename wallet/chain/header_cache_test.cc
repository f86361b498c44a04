// Bulk import, the recent-header cache and lookups by hash, over both
// read-model back ends.

#include <gtest/gtest.h>

#include "platform/log/logger.h"
#include "wallet/chain/block_header_chain.h"
#include "wallet/chain/chain_test_support.h"

namespace qm::wallet::testing {
namespace {

using qm::testing::RegtestChain;

// The fixture's base depends on the back end type `B`, so its members can only be reached as
// `this->...` in the tests below.
template <class B>
class HeaderCacheTest : public ChainFixture<B> {};

// Each test below is instantiated once per back end in `ChainBackends`, so its counts and log
// texts have to hold for all of them.
TYPED_TEST_SUITE(HeaderCacheTest, ChainBackends, ChainBackendNames);

// `headers[i]` is the header at height i + 1, because the fast headers follow genesis. The test
// imports heights 0 to 4999, accepts 5000 to 5099 singly, then imports 5100 to 7999 on that tip,
// and checks the cache's bounds after each step.
TYPED_TEST(HeaderCacheTest, BulkImportFromGenesisThenContinuingTheTip) {
  const auto headers = RegtestChain::fastHeaders(7999);
  std::vector<bsv::BlockHeader> first{this->regtest.genesis().header};
  first.insert(first.end(), headers.begin(), headers.begin() + 4999);  // heights 0..4999
  auto chain = this->makeChain();
  this->backend.storage.resetCounts();
  LogCapture log;
  this->run(chain->bulkImportHeaders(first, 0));
  // Five calls for 5000 headers, and three for the 2900 below, fit batches of 1000 with a shorter
  // last one.
  EXPECT_EQ(this->backend.storage.calls("storeBlockHeadersBulk"), 5);
  EXPECT_EQ(chain->tipHeight(), 4999);
  EXPECT_EQ(*chain->tip(), first.back());
  // No tip before: the cache was rebuilt from storage, 1008 headers.
  auto view = chain->cacheView();
  EXPECT_EQ(view.heights, 1008u);
  // 4999 - 1008 + 1 = 3992, the lowest of the 1008 cached heights.
  EXPECT_EQ(view.lowestHeight, std::optional<std::int64_t>(3992));
  EXPECT_EQ(view.highestHeight, std::optional<std::int64_t>(4999));
  EXPECT_TRUE(log.contains("Bulk importing 5000 headers starting at height 0"));
  EXPECT_TRUE(log.contains("Bulk import complete: 5000 headers, tip at height 4999"));

  // 100 accepted one by one grow the cache to 1108 heights; 2900 more that
  // continue the tip cache only their last 1008, and the cache is trimmed
  // from its lowest heights back to 2016.
  auto accepted = this->acceptAll(*chain, std::vector<bsv::BlockHeader>(headers.begin() + 4999, headers.begin() + 5099));
  EXPECT_TRUE(accepted.back().newTip);
  EXPECT_EQ(chain->cacheView().heights, 1108u);
  std::vector<bsv::BlockHeader> next(headers.begin() + 5099, headers.end());
  this->backend.storage.resetCounts();
  this->run(chain->bulkImportHeaders(next, 5100));
  EXPECT_EQ(this->backend.storage.calls("storeBlockHeadersBulk"), 3);
  // Continuing the tip must not rebuild the cache. A rebuild would read the recent headers from
  // storage, as the run below the tip does in the next test.
  EXPECT_EQ(this->backend.storage.calls("getRecentHeaders"), 0);
  EXPECT_EQ(chain->tipHeight(), 7999);
  view = chain->cacheView();
  EXPECT_EQ(view.heights, 2016u);
  // The cache held 3992 to 5099, and the import adds 6992 to 7999. That makes 1108 + 1008 = 2116
  // heights, so the 100 lowest go and 4092 becomes the first. Heights 5100 to 6991 were never
  // cached, so the cache has a hole although its bounds span it.
  EXPECT_EQ(view.lowestHeight, std::optional<std::int64_t>(4092));
  EXPECT_EQ(view.highestHeight, std::optional<std::int64_t>(7999));
  EXPECT_EQ(view.headers, 2016u);
  // Cached headers are served without storage reads.
  this->backend.storage.resetCounts();
  // Both lookups must hit the 6992 to 7999 part: `headers[6999]` is height 7000 and
  // `headers[7500]` is height 7501.
  EXPECT_EQ(this->run(chain->getHeaderByHeight(7000)), std::optional(headers[6999]));
  EXPECT_EQ(this->run(chain->getHeaderByHash(hashOf(headers[7500]))), std::optional(headers[7500]));
  EXPECT_EQ(this->backend.storage.calls("getBlockHeaderByHeight") + this->backend.storage.calls("getBlockHeaderByHash"), 0);
  // Accepting on top still works from the cache.
  const auto more = RegtestChain::fastHeaders(1, headers.back());
  EXPECT_TRUE(this->run(chain->acceptHeader(more[0])).newTip);
}

TYPED_TEST(HeaderCacheTest, TheAnchorIsSkippedAndARunBelowTheTipLeavesIt) {
  this->regtest.mineBlocks(20);
  auto chain = this->makeChain(5);
  this->acceptAll(*chain, this->regtest.headers(5, 10));  // anchor at 5 stored
  {
    LogCapture log;
    this->backend.storage.resetCounts();
    // A run made up of the anchor alone has nothing left once the anchor is skipped, so it neither
    // writes nor logs. This capture has its own block so that the next one starts with no records.
    this->run(chain->bulkImportHeaders({this->regtest.at(5).header}, 5));
    EXPECT_EQ(this->backend.storage.calls("storeBlockHeadersBulk"), 0);
    EXPECT_TRUE(log.records().empty());
  }
  LogCapture log;
  this->run(chain->bulkImportHeaders(this->regtest.headers(5, 15), 5));
  // Heights 5 to 15 are eleven headers; without the anchor, ten remain. Heights 6 to 10 are stored
  // already but still count in the message.
  EXPECT_TRUE(log.contains("Bulk importing 10 headers starting at height 6"));
  EXPECT_EQ(chain->tipHeight(), 15);

  // A run that ends below the tip: the tip stays, the cache is rebuilt.
  this->backend.storage.resetCounts();
  // Heights 8 to 12 are all stored already and end three below the tip at 15.
  this->run(chain->bulkImportHeaders(this->regtest.headers(8, 12), 8));
  EXPECT_EQ(chain->tipHeight(), 15);
  EXPECT_EQ(hashOf(*chain->tip()), this->regtest.at(15).hash);
  EXPECT_EQ(this->backend.storage.calls("getRecentHeaders"), 1);
  EXPECT_EQ(chain->cacheView().heights, 11u);  // 5..15
  EXPECT_EQ(chain->cacheView().highestHeight, std::optional<std::int64_t>(15));
}

// The chain's memory of a header fetched by hash is not tied to the stored row: changing the row
// behind its back does not change the answer.
TYPED_TEST(HeaderCacheTest, AHeaderFetchedByHashStaysCachedAfterItIsOrphaned) {
  const auto headers = RegtestChain::fastHeaders(3000);
  std::vector<bsv::BlockHeader> all{this->regtest.genesis().header};
  all.insert(all.end(), headers.begin(), headers.end());
  auto chain = this->makeChain();
  this->run(chain->bulkImportHeaders(all, 0));
  // The import ends at height 3000, so the 1008 recent heights begin at 1993 and height 100 has to
  // come from storage the first time.
  const bsv::BlockHeader old = all[100];  // far below the cache
  this->backend.storage.resetCounts();
  EXPECT_EQ(this->run(chain->getHeaderByHash(hashOf(old))), std::optional(old));
  EXPECT_EQ(this->backend.storage.calls("getBlockHeaderByHash"), 1);
  // This goes straight to the storage, so the chain is not told of it.
  this->run(this->backend.storage.markHeaderAsOrphaned(hashOf(old)));
  EXPECT_EQ(this->run(chain->getHeaderByHash(hashOf(old))), std::optional(old));
  // The count is still 1, so the second answer came from memory. The unknown hash is looked up
  // after this check, where a read of its own cannot upset the count.
  EXPECT_EQ(this->backend.storage.calls("getBlockHeaderByHash"), 1);
  EXPECT_EQ(this->run(chain->getHeaderByHash(std::string(64, 'a'))), std::nullopt);
}

// Storage errors do not reach the caller: a failed read turns into "not found", and the warning is
// the only trace of it.
TYPED_TEST(HeaderCacheTest, AFailingStoreAnswersNothingWithOneWarningEach) {
  this->regtest.mineBlocks(3);
  auto chain = this->makeChain();
  this->acceptAll(*chain, this->regtest.headers(0, 3));
  this->backend.storage.failOn("getBlockHeaderByHash");
  this->backend.storage.failOn("getHeightByBlockHash");
  LogCapture log;
  const std::string unknown(64, 'b');
  EXPECT_EQ(this->run(chain->getHeaderByHash(unknown)), std::nullopt);
  bsv::BlockHeader stray = this->regtest.at(3).header;
  stray.nonce += 1;  // unknown, and so is its hash
  // The parent has to be unknown as well; with its real parent the header would not be refused as
  // `unknownParent`. `hashOf(stray)` below is taken after both edits, so it names the header that
  // was offered.
  stray.prevBlock = bsv::Hash::fromHex(unknown);
  const auto r = this->run(chain->acceptHeader(stray));
  EXPECT_EQ(r.reason, HeaderRejectReason::unknownParent);
  std::vector<std::string> warnings;
  for (const auto& rec : log.records()) {
    // Only warnings are counted, so records at other levels do not disturb the expected three.
    if (rec.level == Level::WARNING) warnings.push_back(rec.message);
  }
  ASSERT_EQ(warnings.size(), 3u);  // one by-hash read, then the header's and its parent's heights
  EXPECT_EQ(warnings[0], "Failed to get header by hash " + unknown + ": Bad state: Injected failure of getBlockHeaderByHash");
  EXPECT_EQ(warnings[1], "Failed to get height by hash " + hashOf(stray) +
                             ": Bad state: Injected failure of getHeightByBlockHash");
  EXPECT_EQ(warnings[2], "Failed to get height by hash " + unknown + ": Bad state: Injected failure of getHeightByBlockHash");
}

TYPED_TEST(HeaderCacheTest, AChainReopenedAfterASwitchFindsTheNewTipAndNoGap) {
  // `if constexpr` inside a template leaves the other branch uninstantiated, so the database
  // members used there need not exist in a back end without `kDb`.
  if constexpr (!TypeParam::kDb) {
    GTEST_SKIP() << "the in-memory store does not outlive its process";
  } else {
    this->regtest.mineBlocks(10);
    auto chain = this->makeChain();
    this->acceptAll(*chain, this->regtest.headers(0, 10));
    // Five blocks on top of height 6 reach height 11, one above the old tip at 10, so the chain
    // switches. The branch's own headers start at height 7.
    const std::string side = this->regtest.fork(6, 5);
    this->acceptAll(*chain, this->regtest.branchHeaders(side, 7));
    ASSERT_EQ(chain->tipHeight(), 11);
    chain.reset();

    this->backend.db.reopen(VadUzoredSchemas::walletSchemas());
    // A new storage object over the reopened file has nothing in memory from before, so the
    // answers come from the stored rows.
    DbWalletStorage reopened(this->backend.db.get());
    EXPECT_EQ(this->run(reopened.getBestHeight()), 11);
    EXPECT_EQ(hashOf(*this->run(reopened.getChainTip())), side);
    const auto stored = this->run(reopened.getBlockHeaderRange(0, 11));
    ASSERT_EQ(stored.size(), 12u);
    // Each header must name the one before it. A leftover old header at heights 7 to 10, or a
    // missing one, would break the links.
    for (std::size_t i = 1; i < stored.size(); ++i) EXPECT_EQ(stored[i].prevBlock, stored[i - 1].hash()) << i;
    EXPECT_EQ(hashOf(stored.back()), side);
  }
}

}  // namespace
}  // namespace qm::wallet::testing
