// Header acceptance, batches, side branches and reorganisation on regtest
// chains with real proof of work, over both read-model back ends.

#include "wallet/chain/block_header_chain.h"

#include <gtest/gtest.h>

#include "platform/bitcoin/hashes.h"
#include "platform/log/logger.h"
#include "wallet/chain/chain_test_support.h"

namespace qm::wallet::testing {
namespace {

using R = HeaderRejectReason;

// Builds the whole expected result of an accepted header, so a test can compare it in one
// expression; fields not set here keep their defaults.
HeaderAcceptResult held(std::int64_t height, bool alreadyKnown, bool newTip) {
  HeaderAcceptResult r;
  r.accepted = true;
  r.height = height;
  r.alreadyKnown = alreadyKnown;
  r.newTip = newTip;
  return r;
}
using qm::testing::RegtestChain;

template <class B>
class BlockHeaderChainTest : public ChainFixture<B> {
 protected:
  // A chain holding regtest blocks 0..n, accepted from genesis.
  std::unique_ptr<BlockHeaderChain> chainOf(std::int64_t n) {
    // Mines only what is lacking. The regtest chain may already be higher than n, and the chain
    // under test still receives just 0 to n.
    if (this->regtest.tipHeight() < n) this->regtest.mineBlocks(n - this->regtest.tipHeight());
    auto chain = this->makeChain();
    auto results = this->acceptAll(*chain, this->regtest.headers(0, n));
    // EXPECT rather than ASSERT, since a fatal assertion needs a function returning void.
    for (const auto& r : results) EXPECT_TRUE(r.accepted) << r.toString();
    EXPECT_EQ(chain->tipHeight(), n);
    return chain;
  }
  // A header on `parent` with a forced time, solved.
  bsv::BlockHeader headerOn(const bsv::BlockHeader& parent, std::uint32_t timestamp, std::uint32_t nonceSalt = 0) {
    bsv::BlockHeader h;
    h.version = 0x20000000;
    h.prevBlock = parent.hash();
    // The salt gives headers with the same parent and time different hashes. Only its low byte
    // counts, so 1 and 257 would give the same root.
    h.merkleRoot = bsv::Hash(bsv::doubleSha256(bsv::Bytes{static_cast<std::uint8_t>(nonceSalt)}));
    h.timestamp = timestamp;
    h.bits = qm::testing::kRegtestBits;
    // Solving comes last because the proof of work covers every field set above; a later change
    // would undo it.
    return RegtestChain::solve(h);
  }
};

TYPED_TEST_SUITE(BlockHeaderChainTest, ChainBackends, ChainBackendNames);

TYPED_TEST(BlockHeaderChainTest, KnownHeadersAndDuplicatesInABatch) {
  auto chain = this->chainOf(6);
  const auto atTip = this->accept(*chain, this->regtest.at(6).header);
  // newTip is true even for a known header as long as it is the current tip; the one at height 3
  // is known too but reports false.
  EXPECT_EQ(atTip, held(6, true, true));
  const auto below = this->accept(*chain, this->regtest.at(3).header);
  EXPECT_EQ(below, held(3, true, false));
  EXPECT_EQ(below.toString(), "HeaderAcceptResult(accepted at 3, already known)");

  auto next = this->regtest.mine().header;
  // The second copy is judged after the first has taken effect, so it comes back as known at
  // height 7 and still as the tip.
  auto results = this->acceptAll(*chain, {next, next});
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(results[0], held(7, false, true));
  EXPECT_EQ(results[0].toString(), "HeaderAcceptResult(accepted at 7, new tip)");
  EXPECT_EQ(results[1], held(7, true, true));
  // Rows 0 to 7: the duplicate added none.
  EXPECT_EQ(this->storedChain(7).size(), 8u);
}

TYPED_TEST(BlockHeaderChainTest, AnEmptyChainIsSeededByItsAnchorOrTheAnchorsChild) {
  this->regtest.mineBlocks(8);
  {
    // The anchor's child: the anchor is stored unvalidated, without a result.
    auto chain = this->makeChain(3);
    // The batch starts at height 4, one above the anchor, so three headers give three results
    // although four rows get stored.
    auto results = this->acceptAll(*chain, this->regtest.headers(4, 6));
    ASSERT_EQ(results.size(), 3u);
    EXPECT_EQ(results[0], held(4, false, true));
    EXPECT_EQ(chain->tipHeight(), 6);
    // The results do not mention the anchor, so its row in storage is what shows that it was
    // seeded.
    EXPECT_EQ(this->run(this->backend.storage.getHeightByBlockHash(this->regtest.at(3).hash)),
              std::optional<std::int64_t>(3));
    // A tip 3 above the anchor: the locator lists them and ends at the anchor.
    auto locator = this->run(chain->buildBlockLocator());
    std::vector<std::string> texts;
    for (const auto& h : locator) texts.push_back(h.toString());
    EXPECT_EQ(texts, (std::vector<std::string>{this->regtest.at(6).hash, this->regtest.at(5).hash,
                                               this->regtest.at(4).hash, this->regtest.at(3).hash}));
  }
  typename TypeParam::Storage& s = this->backend.storage;
  EXPECT_EQ(this->run(s.getBestHeight()), 6);
}

TYPED_TEST(BlockHeaderChainTest, NotTheAnchorNorItsChild) {
  this->regtest.mineBlocks(5);
  auto chain = this->makeChain(2);
  // Block 4 has block 3 as its parent, while the anchor is block 2, so it is neither the anchor
  // nor its child.
  const auto r = this->accept(*chain, this->regtest.at(4).header);
  EXPECT_FALSE(r.accepted);
  EXPECT_EQ(r.reason, R::notAnchor);
  EXPECT_EQ(r.message, "chain is empty and " + this->regtest.at(4).hash + " is not the regtest anchor " +
                           this->regtest.at(2).hash + " nor its child");
  // A height follows from a known parent, and here there is none.
  EXPECT_FALSE(r.height.has_value());
  EXPECT_FALSE(chain->tip().has_value());
  EXPECT_EQ(this->run(this->backend.storage.getChainTip()), std::nullopt);
  // Without a tip the locator is the anchor alone.
  EXPECT_EQ(this->run(chain->buildBlockLocator()), (std::vector<bsv::Hash>{this->regtest.at(2).header.hash()}));
  // The anchor itself is validated and stored.
  EXPECT_EQ(this->accept(*chain, this->regtest.at(2).header), held(2, false, true));
}

TYPED_TEST(BlockHeaderChainTest, LocatorOfATipFiveAboveTheAnchor) {
  this->regtest.mineBlocks(30);
  auto chain = this->makeChain(10);
  this->acceptAll(*chain, this->regtest.headers(10, 15));
  auto locator = this->run(chain->buildBlockLocator());
  std::vector<bsv::Hash> expected;
  for (std::int64_t h = 15; h >= 10; --h) expected.push_back(this->regtest.at(h).header.hash());
  EXPECT_EQ(locator, expected);
  // Longer: ten one by one, then doubling steps, the anchor last.
  this->acceptAll(*chain, this->regtest.headers(16, 30));
  std::vector<std::int64_t> heights;
  for (const auto& h : this->run(chain->buildBlockLocator())) {
    for (std::int64_t k = 10; k <= 30; ++k) {
      if (this->regtest.at(k).header.hash() == h) heights.push_back(k);
    }
  }
  // Ten heights from 30 down to 21, then steps of 2 and 4 to 19 and 15. The next step of 8 would
  // land on 7, below the anchor, so the list closes with 10.
  EXPECT_EQ(heights, (std::vector<std::int64_t>{30, 29, 28, 27, 26, 25, 24, 23, 22, 21, 19, 15, 10}));
}

TYPED_TEST(BlockHeaderChainTest, MedianTimePastAndFutureBounds) {
  auto chain = this->chainOf(12);
  const auto tip = this->regtest.at(12);
  const std::uint32_t median = this->regtest.medianTimePast(tip.hash);
  // Header times are 32-bit seconds. The LL factor makes the product 64 bits wide, as the
  // milliseconds would not fit in 32.
  EXPECT_EQ(this->run(chain->medianTimePast()), DateTime::fromMillisecondsSinceEpoch(median * 1000LL, true));

  // The bound is strict: a time equal to the median is refused, and one second later is accepted
  // further down.
  const auto atMedian = this->headerOn(tip.header, median, 1);
  const auto r = this->accept(*chain, atMedian);
  EXPECT_EQ(r.reason, R::timestampTooOld);
  // A refused header still reports a height when its parent is known, here 12 + 1.
  EXPECT_EQ(r.height, std::optional<std::int64_t>(13));
  EXPECT_EQ(r.message, "timestamp " + DateTime::fromMillisecondsSinceEpoch(median * 1000LL, true).toIso8601String() +
                           " at height 13 is not after the median time past " +
                           DateTime::fromMillisecondsSinceEpoch(median * 1000LL, true).toIso8601String());
  EXPECT_TRUE(this->accept(*chain, this->headerOn(tip.header, median + 1, 2)).accepted);

  // Moves the fixture's clock to just after the tip. The future limit is inclusive: 7200 seconds
  // ahead passes and 7201 does not. Both headers are siblings of the one accepted at height 13
  // above, so this part looks at acceptance and not at the tip.
  this->now = tip.header.timestamp + 100;
  const auto ahead = this->headerOn(tip.header, static_cast<std::uint32_t>(this->now + 7200), 3);
  EXPECT_TRUE(this->accept(*chain, ahead).accepted);
  const auto tooFar = this->accept(*chain, this->headerOn(tip.header, static_cast<std::uint32_t>(this->now + 7201), 4));
  EXPECT_EQ(tooFar.reason, R::timestampTooFar);
  EXPECT_TRUE(tooFar.message->ends_with("at height 13 is more than 2h ahead of " +
                                        DateTime::fromMillisecondsSinceEpoch(this->now * 1000, true).toIso8601String()))
      << *tooFar.message;
}

TYPED_TEST(BlockHeaderChainTest, DifficultyIsJudgedBeforeTheHashOnTheMainNetwork) {
  // A synthetic main-network anchor at height 1000; its child carries other
  // bits and a hash far above any target.
  bsv::BlockHeader anchor;
  anchor.version = 1;
  anchor.bits = 0x1d00ffff;
  anchor.timestamp = 1300000000;
  // Built directly because this test needs main-network parameters and an anchor of its own. The
  // fixed clock is years after the header times, so the future limit plays no part.
  auto chain = std::make_unique<BlockHeaderChain>(this->backend.storage, BlockHeaderAnchor{anchor, 1000},
                                                  NetworkParams::mainnet(),
                                                  [] { return DateTime::utc(2026, 1, 1); });
  bsv::BlockHeader child = anchor;
  child.prevBlock = anchor.hash();
  child.timestamp = anchor.timestamp + 600;
  child.bits = 0x1c00ffff;
  // This child has neither the expected bits nor a solved hash, and the reported reason shows that
  // the bits are checked first.
  auto r = this->accept(*chain, child);
  EXPECT_EQ(r.reason, R::difficulty);
  EXPECT_EQ(r.message, "bits 0x1c00ffff at height 1001 violate legacy-same-period (expected 0x1d00ffff)");
  EXPECT_EQ(r.toString(), "HeaderAcceptResult(rejected: HeaderRejectReason.difficulty, " + *r.message + ")");
  // The child was refused, yet the anchor it builds on has been stored and is now the tip.
  EXPECT_EQ(chain->tipHeight(), 1000);  // the anchor was seeded

  // With the expected bits in place, the check moves on to the hash, which nobody solved.
  child.bits = 0x1d00ffff;
  r = this->accept(*chain, child);
  EXPECT_EQ(r.reason, R::insufficientWork);
  EXPECT_EQ(r.message, "hash " + hashOf(child) + " at height 1001 is above its target");

  // These bits differ from the expected ones as well, so getting invalidTarget instead of
  // difficulty shows that the target's range is checked before the difficulty rule.
  child.bits = 0x207fffff;
  r = this->accept(*chain, child);
  EXPECT_EQ(r.reason, R::invalidTarget);
  EXPECT_EQ(r.message, "bits 0x207fffff at height 1001 decode to a target outside (0, powLimit]");
}

TYPED_TEST(BlockHeaderChainTest, UnknownParent) {
  auto chain = this->chainOf(3);
  RegtestChain other;
  // A different block spacing gives this chain other timestamps and so other hashes, which makes
  // its block 1 a stranger to the chain under test.
  other.setSpacing(601);
  other.mineBlocks(2);
  // Only block 2 is offered; its parent is never sent.
  const auto r = this->accept(*chain, other.at(2).header);
  EXPECT_EQ(r.reason, R::unknownParent);
  EXPECT_EQ(r.message, "parent " + other.at(1).hash + " of " + other.at(2).hash + " is not known");
}

TYPED_TEST(BlockHeaderChainTest, AFailedBatchWriteTakesTheRunBack) {
  auto chain = this->chainOf(5);
  const auto before = chain->cacheView();
  auto run = this->regtest.mineBlocks(3);                  // 6..8 extend the tip
  const std::string side = this->regtest.fork(4, 1);       // does not extend 8
  // The batch is 6, 7, 8, then the side header at height 5, then 9. The side header ends the run,
  // so the three before it have to be written at that point, and this is the write that fails.
  std::vector<bsv::BlockHeader> batch = run;
  batch.push_back(this->regtest.block(side).header);
  batch.push_back(this->regtest.mine().header);

  this->backend.storage.failOn("storeBlockHeadersBulk");
  auto results = this->acceptAll(*chain, batch);
  ASSERT_EQ(results.size(), 5u);
  for (int i = 0; i < 3; ++i) {
    // Headers of the failed run carry the storage error and the height they would have had.
    EXPECT_EQ(results[static_cast<std::size_t>(i)],
              HeaderAcceptResult::rejected(R::storage, "Bad state: Injected failure of storeBlockHeadersBulk", 6 + i))
        << results[static_cast<std::size_t>(i)].toString();
  }
  for (int i = 3; i < 5; ++i) {
    // The two after the run were not judged at all, so they have no height and a message of their
    // own.
    EXPECT_EQ(results[static_cast<std::size_t>(i)],
              HeaderAcceptResult::rejected(R::storage, "not accepted: writing the headers before it failed"));
  }
  // Memory must follow storage back: had the tip stayed at 8, later headers would build on rows
  // that were never written.
  EXPECT_EQ(chain->tipHeight(), 5);
  EXPECT_EQ(hashOf(*chain->tip()), this->regtest.at(5).hash);
  EXPECT_EQ(chain->cacheView().highestHeight, before.highestHeight);
  // Neither the cache nor storage may still answer for the first header of the failed run.
  EXPECT_EQ(this->run(chain->getHeaderByHeight(6)), std::nullopt);
  EXPECT_EQ(this->run(this->backend.storage.getBestHeight()), 5);

  // The same run goes through once storage works again, in one write.
  this->backend.storage.heal();
  this->backend.storage.resetCounts();
  results = this->acceptAll(*chain, run);
  for (const auto& r : results) EXPECT_TRUE(r.accepted && r.newTip) << r.toString();
  // Three headers, one bulk call and no single writes.
  EXPECT_EQ(this->backend.storage.calls("storeBlockHeadersBulk"), 1);
  EXPECT_EQ(this->backend.storage.calls("storeBlockHeader"), 0);
  EXPECT_EQ(chain->tipHeight(), 8);
}

TYPED_TEST(BlockHeaderChainTest, OneBatchAtATime) {
  auto chain = this->chainOf(2);
  // Keeps the first batch's write pending, so that batch is still running while the next calls
  // arrive.
  auto gate = this->backend.storage.holdNext("storeBlockHeadersBulk");
  Future<std::vector<HeaderAcceptResult>> first = chain->acceptHeaders(this->regtest.mineBlocks(2));
  this->backend.loop->advanceUntilIdle();
  EXPECT_FALSE(first.isCompleted());
  // A second batch is refused with an error instead of being queued. Its block 5 has been mined
  // all the same and is offered again below on its own.
  Future<std::vector<HeaderAcceptResult>> second = chain->acceptHeaders(this->regtest.mineBlocks(1));
  this->backend.loop->advanceUntilIdle();
  ASSERT_TRUE(second.hasError());
  EXPECT_EQ(errorText(second.error()), "Bad state: acceptHeaders is already running on this chain");
  // A single acceptance meanwhile joins the running batch.
  Future<HeaderAcceptResult> single = chain->acceptHeader(this->regtest.at(5).header);
  gate.complete();
  EXPECT_EQ(this->run(first).size(), 2u);
  EXPECT_TRUE(this->run(single).accepted);
  // 5 rather than 4: the header that joined reached storage too.
  EXPECT_EQ(this->run(this->backend.storage.getBestHeight()), 5);
}

// ---- Side branches and reorganisation ----

TYPED_TEST(BlockHeaderChainTest, AForkAtTheTipsParentSwitchesWithItsSecondHeaderAndBack) {
  auto chain = this->chainOf(10);
  // Copied before the fork, because regtest.at(h) follows the regtest chain's own active branch
  // and would afterwards give the side block at height 10.
  const auto old10 = this->regtest.at(10);
  const std::string side = this->regtest.fork(9, 2);
  // The branch from height 10 upward, so index 0 is height 10 and index 1 is height 11.
  const auto sideHeaders = this->regtest.branchHeaders(side, 10);

  // Equal work: the branch that was active first stays.
  const auto first = this->accept(*chain, sideHeaders[0]);
  EXPECT_EQ(first, held(10, false, false));
  EXPECT_EQ(chain->tipHeight(), 10);
  // A side header offered again counts as known, but not as the tip.
  EXPECT_EQ(this->accept(*chain, sideHeaders[0]), held(10, true, false));

  const auto second = this->accept(*chain, sideHeaders[1]);
  HeaderAcceptResult expected = held(11, false, true);
  expected.reorganized = true;
  expected.forkHeight = 9;
  // Only the header above the fork is orphaned; block 9 belongs to both branches.
  expected.orphaned = {old10.header};
  EXPECT_EQ(second, expected);
  EXPECT_EQ(second.toString(), "HeaderAcceptResult(accepted at 11, new tip, reorg from 9 orphaning 1)");
  EXPECT_EQ(chain->tipHeight(), 11);
  std::vector<std::string> activeHashes;
  for (std::int64_t h = 0; h <= 11; ++h) activeHashes.push_back(this->regtest.at(h).hash);
  EXPECT_EQ(this->storedChain(11), activeHashes);
  // Storage gives a height for active headers only, so the displaced one loses its height while
  // the chain keeps it as a side header. It has to stay known for the switch back below.
  EXPECT_EQ(this->run(this->backend.storage.getHeightByBlockHash(old10.hash)), std::nullopt);
  EXPECT_TRUE(chain->holdsSideHeader(old10.hash));
  EXPECT_EQ(this->run(chain->getHeaderByHeight(10)), std::optional(sideHeaders[0]));

  // The displaced branch grows heavier and wins back; its rows are active again.
  const std::string back = this->regtest.extend(old10.hash, 2);
  const auto backHeaders = this->regtest.branchHeaders(back, 11);
  // Height 11 against 11 is a tie again, so the switch waits for the header at 12.
  EXPECT_FALSE(this->accept(*chain, backHeaders[0]).newTip);
  const auto switched = this->accept(*chain, backHeaders[1]);
  EXPECT_TRUE(switched.reorganized);
  EXPECT_EQ(switched.forkHeight, std::optional<std::int64_t>(9));
  // Both headers of the displaced branch, lowest height first.
  EXPECT_EQ(switched.orphaned, sideHeaders);
  EXPECT_EQ(this->run(this->backend.storage.getHeightByBlockHash(old10.hash)), std::optional<std::int64_t>(10));
  EXPECT_EQ(this->run(this->backend.storage.getHeightByBlockHash(hashOf(sideHeaders[1]))), std::nullopt);
  EXPECT_EQ(this->run(this->backend.storage.getBestHeight()), 12);
  EXPECT_EQ(hashOf(*chain->tip()), back);
}

TYPED_TEST(BlockHeaderChainTest, AHeavierShorterBranchLowersTheTip) {
  auto chain = this->chainOf(12);
  // Work is 2^256 / (target + 1). A header with the regtest limit 0x207fffff counts 2 and this one
  // counts 16, so a single header outweighs the four above height 8, which count 8 together.
  const std::string heavy = this->regtest.fork(8, 1, 0x200fffff);  // about 16 times the work of one header
  const auto r = this->accept(*chain, this->regtest.block(heavy).header);
  EXPECT_TRUE(r.reorganized);
  EXPECT_EQ(r.orphaned.size(), 4u);
  // The new tip is 8 + 1, three below the old one, because work decides and not height.
  EXPECT_EQ(chain->tipHeight(), 9);
  EXPECT_EQ(this->run(this->backend.storage.getBestHeight()), 9);
  // Height 10 was active before the switch, so a stale cache entry or row would show up here.
  EXPECT_EQ(this->run(chain->getHeaderByHeight(10)), std::nullopt);
}

TYPED_TEST(BlockHeaderChainTest, AFailedSwitchLeavesStorageAndChainAsTheyWere) {
  auto chain = this->chainOf(10);
  const std::string side = this->regtest.fork(7, 4);
  const auto sideHeaders = this->regtest.branchHeaders(side, 8);
  // Three headers on height 7 reach 10 and only tie with the active branch, so the switch is left
  // to the fourth.
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(this->accept(*chain, sideHeaders[static_cast<std::size_t>(i)]).newTip);

  // Snapshots before the failure. Rows are read up to 12, beyond the tip, so that anything left
  // over from the new branch would appear in the comparison.
  const auto rows = this->storedChain(12);
  const auto cache = chain->cacheView();
  const std::string oldTip = hashOf(*chain->tip());
  std::vector<std::optional<bsv::BlockHeader>> cached;
  for (std::int64_t h = 0; h <= 11; ++h) cached.push_back(this->run(chain->getHeaderByHeight(h)));
  // The two back ends offer different hooks, and if constexpr compiles only the one that the
  // storage type has. Each throws in the middle of the switch, so what was already done has to be
  // undone.
  if constexpr (TypeParam::kDb) {
    this->backend.storage.setWriteHookForTesting([](const std::string& op) {
      if (op == "reorganizeHeaders") throw StateError("Injected failure between the marks and the branch");
    });
  } else {
    this->backend.storage.setStepHookForTesting([](const std::string& step) {
      if (step == "orphaned") throw StateError("Injected failure between the marks and the branch");
    });
  }
  // At height 11 this header makes its branch the heavier one and triggers the switch that fails.
  const auto r = this->accept(*chain, sideHeaders[3]);
  EXPECT_EQ(r.reason, R::storage);
  EXPECT_FALSE(r.accepted);
  EXPECT_NE(r.message->find("Injected failure between the marks and the branch"), std::string::npos) << *r.message;
  EXPECT_EQ(chain->tipHeight(), 10);
  EXPECT_EQ(hashOf(*chain->tip()), oldTip);
  EXPECT_EQ(this->storedChain(12), rows);
  // Checks both directions for the old branch: the row at each height is there, and its hash leads
  // back to the same height, so no orphan mark has remained.
  for (std::int64_t h = 8; h <= 10; ++h) {
    auto held = this->run(this->backend.storage.getBlockHeaderByHeight(h));
    ASSERT_TRUE(held.has_value());
    EXPECT_EQ(this->run(this->backend.storage.getHeightByBlockHash(hashOf(*held))), std::optional(h));
  }
  EXPECT_EQ(chain->cacheView().heights, cache.heights);
  EXPECT_EQ(chain->cacheView().highestHeight, cache.highestHeight);
  std::vector<std::optional<bsv::BlockHeader>> after;
  for (std::int64_t h = 0; h <= 11; ++h) after.push_back(this->run(chain->getHeaderByHeight(h)));
  EXPECT_EQ(after, cached);
  // side is the hash of the fourth header. It stays held although its result was a rejection,
  // because the next header needs it as a parent.
  EXPECT_TRUE(chain->holdsSideHeader(side));

  // Storage back: the next header of the branch switches.
  if constexpr (TypeParam::kDb) {
    this->backend.storage.setWriteHookForTesting(nullptr);
  } else {
    this->backend.storage.setStepHookForTesting(nullptr);
  }
  // Height 12, on top of the header whose switch failed. This one call now has to activate the
  // whole branch, 8 to 12.
  const std::string longer = this->regtest.extend(side, 1);
  const auto switched = this->accept(*chain, this->regtest.block(longer).header);
  EXPECT_TRUE(switched.reorganized);
  EXPECT_EQ(switched.forkHeight, std::optional<std::int64_t>(7));
  EXPECT_EQ(chain->tipHeight(), 12);
  EXPECT_EQ(this->storedChain(12).size(), 13u);
}

}  // namespace
}  // namespace qm::wallet::testing
