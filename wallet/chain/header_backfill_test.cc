// The backfill below the anchor: one step of the download service against
// the loopback header service, the runner's permission, delays and stop on
// the virtual clock, and the whole road from a window anchor to genesis.

#include <gtest/gtest.h>

#include "platform/log/logger.h"
#include "testing/fake_header_service.h"
#include "wallet/chain/cdn_header_sync_service.h"
#include "wallet/chain/chain_test_support.h"
#include "wallet/chain/header_backfill_runner.h"

namespace qm::wallet::testing {
namespace {

using qm::testing::FakeHeaderFault;
using qm::testing::FakeHeaderService;
using qm::testing::RegtestChain;

// Builds an expected step: both heights are inclusive, or absent when nothing was stored, and
// `lowest` is the lowest height held afterwards.
CdnBackfillStep stepOf(std::optional<std::int64_t> from, std::optional<std::int64_t> to, std::int64_t lowest) {
  CdnBackfillStep s;
  s.fromHeight = from;
  s.toHeight = to;
  s.lowestHeight = lowest;
  return s;
}

// Holds one run of regtest headers in which the index equals the height, and rebuilds the store,
// chain and service fake around parts of it. A test first calls anchorAt() or anchorOn(), then
// publishes chunks, then takes a service().
class BackfillTest : public ::testing::Test {
 protected:
  using Storage = MemoryChainBackend::Storage;

  BackfillTest() {
    all.push_back(regtest.genesis().header);
    const auto more = RegtestChain::fastHeaders(2100, regtest.genesis().header);
    all.insert(all.end(), more.begin(), more.end());
    reset();
  }
  // A new empty store and service fake.
  void reset() {
    // The chain goes first because it was built over the store that is replaced next.
    chain.reset();
    store = std::make_unique<Storage>();
    fake.reset();
    fake = std::make_unique<FakeHeaderService>();
  }
  template <class T>
  T run(const Future<T>& f) {
    return loop->runUntilComplete(f);
  }
  void run(const Future<void>& f) { loop->runUntilComplete(f); }
  // Reads the store directly rather than through the chain, so it shows what was really written,
  // as hashes from height 0 up to and including `to`.
  std::vector<std::string> storedChain(std::int64_t to) {
    std::vector<std::string> out;
    for (const auto& h : run(store->getBlockHeaderRange(0, to))) out.push_back(h.hash().toString());
    return out;
  }

  // Both ends are inclusive, hence the + 1: slice(20, 29) gives ten headers.
  std::vector<bsv::BlockHeader> slice(std::int64_t from, std::int64_t to) const {
    return {all.begin() + from, all.begin() + to + 1};
  }
  // A chain over the store anchored at `height` of `all`, initialised.
  void anchorAt(std::int64_t height) { anchorOn(BlockHeaderAnchor{all[height], height}); }
  // Takes any header as anchor, also one that is not in `all`, and initialises the chain before
  // the test uses it.
  void anchorOn(const BlockHeaderAnchor& anchor) {
    chain = std::make_unique<BlockHeaderChain>(*store, anchor, NetworkParams::regtest());
    run(chain->initialize());
  }
  // Dereferences `chain`, so an anchor must have been set since the last reset(). A new service
  // also starts without a manifest, which the request counts below rely on.
  std::unique_ptr<CdnHeaderSyncService> service() {
    CdnHeaderSyncConfig config;
    config.baseUrl = fake->baseUrl();
    config.network = "regtest";
    return std::make_unique<CdnHeaderSyncService>(config, *chain, fake->client());
  }
  // Gives "" when the step succeeds, so a comparison with an expected error text fails in that
  // case too.
  std::string stepFailure(CdnHeaderSyncService& s) {
    try {
      run(s.backfillNext());
    } catch (const std::exception& e) {
      return errorText(e);
    }
    return "";
  }

  // Members are destroyed in reverse order: the fake and the chain go before the store, and the
  // loop outlives them all.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  RegtestChain regtest;
  LogCapture log;
  std::vector<bsv::BlockHeader> all;  // heights 0..2100
  std::unique_ptr<Storage> store;
  std::unique_ptr<BlockHeaderChain> chain;
  std::unique_ptr<FakeHeaderService> fake;
};

// With height 0 already held there is no target to look for, so not even the manifest is
// requested.
TEST_F(BackfillTest, AGenesisAnchorNeedsNothing) {
  anchorAt(0);
  auto s = service();
  EXPECT_EQ(run(chain->lowestHeldHeight()), 0);
  EXPECT_EQ(run(s->backfillNext()), stepOf(std::nullopt, std::nullopt, 0));
  EXPECT_EQ(fake->totalRequests(), 0u);
}

// Thirty headers in chunks of ten give 0..9, 10..19 and 20..29. The targets are the heights just
// below the lowest held one: 24, then 19, then 9. From the first chunk 20..24 are stored, as 25 is
// the anchor. A further step finds nothing left and reports no range.
TEST_F(BackfillTest, StepsStoreThePartOfEachChunkBelowTheLowestHeader) {
  anchorAt(25);
  fake->publish("regtest", slice(0, 29), 0, 10);
  auto s = service();
  EXPECT_EQ(run(s->backfillNext()), stepOf(20, 24, 20));  // the chunk 20..29 straddles the anchor
  EXPECT_EQ(run(chain->lowestHeldHeight()), 20);
  EXPECT_EQ(run(s->backfillNext()), stepOf(10, 19, 10));
  EXPECT_EQ(run(s->backfillNext()), stepOf(0, 9, 0));
  EXPECT_EQ(run(s->backfillNext()), stepOf(std::nullopt, std::nullopt, 0));
  EXPECT_EQ(fake->count("regtest", "manifest.json"), 1u);  // fetched once per service
  // Heights 0..25 make 26 rows, and filling in below leaves the tip where it was.
  EXPECT_EQ(storedChain(25).size(), 26u);
  EXPECT_EQ(chain->tipHeight(), 25);
}

TEST_F(BackfillTest, GenesisIsStoredWithoutADownload) {
  anchorAt(5);
  // Puts 1..4 below the anchor at 5, which leaves genesis as the one missing header. The step then
  // reports the range 0..0 without any request.
  run(chain->storeBelow(slice(1, 4), 1));
  auto s = service();
  EXPECT_EQ(run(s->backfillNext()), stepOf(0, 0, 0));
  EXPECT_EQ(fake->totalRequests(), 0u);
  EXPECT_EQ(run(store->getBlockHeaderByHeight(0))->hash().toString(), regtest.genesis().hash);

}

TEST_F(BackfillTest, GenesisThatDoesNotFitTheHeaderHeldAtOneIsRefused) {
  // A header for height 1 whose parent hash is not that of genesis. It is solved again because
  // changing the parent changes its hash, and it serves as the anchor so that the next step down
  // has to be genesis.
  bsv::BlockHeader orphan = all[1];
  orphan.prevBlock = bsv::Hash::fromHex("01");
  orphan = RegtestChain::solve(orphan);
  anchorOn(BlockHeaderAnchor{orphan, 1});
  EXPECT_EQ(run(chain->lowestHeldHeight()), 1);
  auto s = service();
  EXPECT_EQ(stepFailure(*s), "Exception: The regtest genesis block does not fit the header held at 1: The header at 0 is " +
                                 regtest.genesis().hash + ", but the header held at 1 names " +
                                 orphan.prevBlock.toString() + " below it");
  EXPECT_EQ(fake->totalRequests(), 0u);
}

// The anchor is at 25, so the target is height 24 in each case. A refused step must write nothing
// and leave the lowest held height at 25.
TEST_F(BackfillTest, EachRefusedStepHasItsText) {
  const auto other = RegtestChain::fastHeaders(30, regtest.genesis().header, 4);  // 1..30 of another branch
  struct Case {
    const char* name;
    std::function<void(FakeHeaderService&)> setUp;
    std::string error;
  };
  // The first chunk ends at 9 and so misses 24; the second spans 20..29, which is 10 headers and
  // not the 11 it claims.
  const Case cases[] = {
      {"no chunk for the target", [&](FakeHeaderService& f) { f.addChunk("regtest", "c.bin", slice(0, 9), 0); },
       "Exception: The CDN manifest has no chunk holding height 24"},
      {"an inconsistent chunk",
       [&](FakeHeaderService& f) { f.addChunk("regtest", "c.bin", slice(20, 29), 20).headerCount = 11; },
       "Exception: Manifest chunk c.bin is inconsistent: heights 20..29 but headerCount 11"},
      {"a wrong SHA-256",
       [&](FakeHeaderService& f) { f.addChunk("regtest", "c.bin", slice(20, 29), 20).sha256 = std::string(64, '0'); },
       "Exception: Chunk integrity check failed for c.bin"},
      {"a count mismatch",
       [&](FakeHeaderService& f) {
         auto& c = f.addChunk("regtest", "c.bin", slice(20, 29), 20);
         // A header takes 80 bytes, so 720 bytes hold nine. The count and end height are set to
         // match 20..29, which keeps the manifest entry consistent and lets the step get as far as
         // comparing the count with the content.
         c.bytes.resize(720);
         c.headerCount = 10;
         c.endHeight = 29;
       },
       "Exception: Header count mismatch in c.bin: expected 10, got 9"},
      {"a run not linking to the held header",
       [&](FakeHeaderService& f) {
         // Index i of `other` is height i + 1, so indexes 19..28 are heights 20..29 and other[23]
         // is the header at 24. It belongs to the other branch, while the anchor at 25 names
         // all[24].
         f.addChunk("regtest", "c.bin", std::vector<bsv::BlockHeader>(other.begin() + 19, other.begin() + 29), 20);
       },
       "Exception: Chunk c.bin rejected: The header at 24 is " + other[23].hash().toString() +
           ", but the header held at 25 names " + all[24].hash().toString() + " below it"},
      {"a chunk that is never found",
       [&](FakeHeaderService& f) {
         f.addChunk("regtest", "c.bin", slice(20, 29), 20);
         f.fault("regtest", "c.bin", {FakeHeaderFault::notFound, FakeHeaderFault::notFound, FakeHeaderFault::notFound});
       },
       "Exception: Failed to download c.bin: HTTP 404"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    anchorAt(25);
    c.setUp(*fake);
    auto s = service();
    // Counting starts after the anchor is in place, so writes made while setting up the chain do
    // not show in the zero expected below.
    store->resetCounts();
    EXPECT_EQ(stepFailure(*s), c.error);
    EXPECT_EQ(store->calls("storeBlockHeadersBulk"), 0);
    EXPECT_EQ(run(chain->lowestHeldHeight()), 25);
    // The manifest is not fetched again: the same refusal every time.
    if (std::string(c.name) != "a chunk that is never found") {
      EXPECT_EQ(stepFailure(*s), c.error);
      // Still one request after two steps, because the same service object made both.
      EXPECT_EQ(fake->count("regtest", "manifest.json"), 1u);
    }
  }
}

TEST(CdnHeaderSyncConfigTest, TheBaseUrlMustBeAbsoluteHttps) {
  const std::string httpsOnly = "CDN header sync requires https; set allowInsecureHttp: true only for a local test CDN";
  const std::string absolute = "must be an absolute https URL";
  struct Case {
    std::string url;
    bool allowInsecureHttp;
    std::string error;  // "" when accepted
  };
  const Case cases[] = {
      {"https://headers.example.com", false, ""},
      {"https://headers.example.com/base", false, ""},
      {"http://headers.example.com", false, httpsOnly},
      {"http://127.0.0.1:8080", true, ""},
      {"ftp://headers.example.com", false, httpsOnly},
      {"ftp://headers.example.com", true, httpsOnly},
      {"headers.example.com/base", false, absolute},
      {"https://", false, absolute},
      {"", false, absolute},
      {"/relative/path", true, absolute},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    CdnHeaderSyncConfig config;
    config.baseUrl = c.url;
    config.allowInsecureHttp = c.allowInsecureHttp;
    try {
      config.checkBaseUrl();
      // Reached when nothing was thrown, so a case that expects an error fails here instead of
      // passing unnoticed.
      EXPECT_EQ(c.error, "");
    } catch (const ArgumentError& e) {
      EXPECT_EQ(e.message(), c.error);
      // The error must also carry the argument's name and the refused URL exactly as given.
      EXPECT_EQ(e.name(), std::optional<std::string>("baseUrl"));
      EXPECT_EQ(e.invalidValue(), std::optional<std::string>(c.url));
    }
  }
}

// ---- The runner ----

class RunnerTest : public ::testing::Test {
 protected:
  // Time since the fixture was made, so expectations can count from zero whatever the virtual
  // clock starts at.
  Duration now() const { return loop->now() - start; }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  // Initialised from `loop`, which therefore has to be declared before it.
  Duration start = loop->now();
  LogCapture log;
};

TEST_F(RunnerTest, ARefusedPermissionMakesNoStepAndAsksAgainAfter300Seconds) {
  std::vector<Duration> asked;
  int steps = 0;
  HeaderBackfillRunner runner(
      [&]() {
        asked.push_back(now());
        return makeReadyFuture(false);
      },
      nullptr,
      [&]() {
        ++steps;
        return makeReadyFuture(stepOf(std::nullopt, std::nullopt, 0));
      });
  Future<bool> ran = runner.run();
  // The questions fall at 0, 300 and 600; the next would come at 900, so 650 leaves the loop
  // inside its third wait.
  loop->advance(Duration::seconds(650));
  EXPECT_EQ(asked, (std::vector<Duration>{Duration(), Duration::seconds(300), Duration::seconds(600)}));
  EXPECT_EQ(steps, 0);
  runner.stop();
  loop->runUntilIdle();
  ASSERT_TRUE(ran.isCompleted());
  EXPECT_FALSE(ran.get());
  // The clock has not moved on to 900: stop() completed the wait itself, and it also cancelled the
  // timer.
  EXPECT_EQ(now(), Duration::seconds(650));
  EXPECT_EQ(loop->activeTimers(), 0u);

  // A permission that fails counts as refused.
  HeaderBackfillRunner failing(
      []() -> Future<bool> { return makeFailedFuture<bool>(std::make_exception_ptr(StateError("no settings"))); },
      nullptr, [&]() { return makeReadyFuture(stepOf(std::nullopt, std::nullopt, 0)); });
  // The step here would end the run with true at once, so the false expected at the end shows that
  // it was not taken.
  Future<bool> second = failing.run();
  loop->runUntilIdle();
  EXPECT_TRUE(log.contains("Could not tell whether headers may be downloaded now: Bad state: no settings"));
  failing.stop();
  EXPECT_FALSE(loop->runUntilComplete(second));
}

TEST_F(RunnerTest, FailuresWaitLongerUpTo1800SecondsAndASuccessResetsTheDelay) {
  std::vector<Duration> stepTimes;
  std::vector<CdnBackfillStep> reported;
  int call = 0;
  HeaderBackfillRunner runner(nullptr, [&](const CdnBackfillStep& s) { reported.push_back(s); },
                              [&]() -> Future<CdnBackfillStep> {
                                stepTimes.push_back(now());
                                ++call;
                                // The counter is raised first, so this is the eighth step, the
                                // single one that succeeds.
                                if (call == 8) return makeReadyFuture(stepOf(90, 99, 90));
                                return makeFailedFuture<CdnBackfillStep>(
                                    std::make_exception_ptr(CdnSyncException("step " + std::to_string(call))));
                              });
  Future<bool> ran = runner.run();
  loop->advance(Duration::seconds(5460 + 60 + 1));
  // Seven failures wait 60, 120, 240, 480, 960, 1800 and 1800 seconds, which puts the eighth step
  // at 5460. It succeeds, so the ninth follows at the same instant without a wait. That one fails
  // with the delay back at 60, and the tenth comes at 5520, just inside the 5521 seconds advanced.
  const std::vector<std::int64_t> expected{0, 60, 180, 420, 900, 1860, 3660, 5460, 5460, 5520};
  std::vector<std::int64_t> seconds;
  for (auto t : stepTimes) seconds.push_back(t.inSeconds());
  EXPECT_EQ(seconds, expected);
  EXPECT_EQ(reported, std::vector<CdnBackfillStep>{stepOf(90, 99, 90)});
  EXPECT_TRUE(log.contains("Filling in older headers stopped: Exception: step 1; trying again in 60s"));
  EXPECT_TRUE(log.contains("Filling in older headers stopped: Exception: step 6; trying again in 1800s"));
  EXPECT_TRUE(log.contains("Filling in older headers stopped: Exception: step 9; trying again in 60s"));
  runner.stop();
  EXPECT_FALSE(loop->runUntilComplete(ran));
}

TEST_F(RunnerTest, StopEndsAWaitAtOnceAndDropsAStepUnderWay) {
  Completer<CdnBackfillStep> pending;
  int reported = 0;
  HeaderBackfillRunner runner(nullptr, [&](const CdnBackfillStep&) { ++reported; },
                              [&]() { return pending.future(); });
  Future<bool> ran = runner.run();
  // Lets the loop reach the step and suspend on `pending`, so that stop() arrives while the step
  // is under way.
  loop->runUntilIdle();
  runner.stop();
  // The step still delivers a proper result after the stop, yet it is neither reported nor
  // followed by another step.
  pending.complete(stepOf(5, 9, 5));
  EXPECT_FALSE(loop->runUntilComplete(ran));
  EXPECT_EQ(reported, 0);
  EXPECT_EQ(now(), Duration());
}

TEST_F(BackfillTest, TheRunnerFillsEverythingFromAWindowAnchorDownToGenesis) {
  anchorAt(2000);
  // Chunks 1..499, 500..999, 1000..1499, 1500..1999 and one above the anchor.
  fake->addChunk("regtest", "a.bin", slice(1, 499), 1);
  // These 1600 headers make three full chunks and a last one of 100, 2000..2099. It starts at the
  // anchor, holds nothing that is missing, and must not be downloaded.
  fake->publish("regtest", slice(500, 2099), 500, 500);
  auto s = service();
  std::vector<CdnBackfillStep> steps;
  int asked = 0;
  HeaderBackfillRunner runner(
      [&]() {
        ++asked;
        return makeReadyFuture(true);
      },
      [&](const CdnBackfillStep& step) { steps.push_back(step); }, [&]() { return s->backfillNext(); });
  EXPECT_TRUE(run(runner.run()));
  // The lowest chunk starts at 1, so genesis takes a step of its own after it. Four chunks and
  // genesis make five steps, with one question before each.
  const std::vector<CdnBackfillStep> expected{stepOf(1500, 1999, 1500), stepOf(1000, 1499, 1000),
                                              stepOf(500, 999, 500), stepOf(1, 499, 1), stepOf(0, 0, 0)};
  EXPECT_EQ(steps, expected);
  EXPECT_EQ(asked, 5);
  EXPECT_TRUE(log.contains("Every header down to genesis is held"));
  EXPECT_EQ(run(chain->lowestHeldHeight()), 0);
  EXPECT_EQ(storedChain(2000).size(), 2001u);
  EXPECT_EQ(fake->count("regtest", "chunk-2000.bin"), 0u);
}

}  // namespace
}  // namespace qm::wallet::testing
