// One forward pass of the header download against the loopback header
// service, on the virtual clock: which chunks are taken, how each is
// downloaded (retries, limits, file names), checked and imported, and what
// a failure leaves behind.

#include "wallet/chain/cdn_header_sync_service.h"

#include <gtest/gtest.h>

#include <tuple>

#include "platform/log/logger.h"
#include "testing/fake_header_service.h"
#include "testing/reserved_port.h"
#include "wallet/chain/chain_test_support.h"

namespace qm::wallet::testing {
namespace {

using qm::testing::FakeHeaderFault;
using qm::testing::FakeHeaderService;
using qm::testing::RegtestChain;
using Progress = std::tuple<std::int64_t, std::int64_t, CdnSyncPhase>;

class CdnSyncTest : public ::testing::Test {
 protected:
  CdnSyncTest() {
    Logger::get("CdnHeaderSyncService").setLevel(Level::ALL);
    reset();
  }
  ~CdnSyncTest() override { Logger::get("CdnHeaderSyncService").setLevel(std::nullopt); }

  // A new empty store with a genesis-anchored chain over it (no tip), a new
  // service fake, and nothing recorded.
  void reset(bool https = true) {
    chain.reset();
    store = std::make_unique<InMemoryWalletStorage>();
    chain = std::make_unique<BlockHeaderChain>(*store, BlockHeaderAnchor{regtest.genesis().header, 0},
                                               NetworkParams::regtest());
    fake.reset();
    fake = std::make_unique<FakeHeaderService>(https);
    progress.clear();
    passFailures.clear();
    log.clear();
  }
  template <class T>
  T run(const Future<T>& f) {
    return loop->runUntilComplete(f);
  }
  void run(const Future<void>& f) { loop->runUntilComplete(f); }
  std::vector<std::string> storedChain(std::int64_t to) {
    std::vector<std::string> out;
    for (const auto& h : run(store->getBlockHeaderRange(0, to))) out.push_back(h.hash().toString());
    return out;
  }

  // Regtest headers 0..n (genesis and n fast headers on it).
  std::vector<bsv::BlockHeader> headersTo(std::int64_t n, std::uint32_t salt = 0) {
    std::vector<bsv::BlockHeader> all{regtest.genesis().header};
    auto more = RegtestChain::fastHeaders(n, regtest.genesis().header, salt);
    all.insert(all.end(), more.begin(), more.end());
    return all;
  }
  static std::vector<bsv::BlockHeader> slice(const std::vector<bsv::BlockHeader>& all, std::int64_t from,
                                             std::int64_t to) {
    return {all.begin() + from, all.begin() + to + 1};
  }
  // The chain seeded at genesis and holding all[1..tip].
  void hold(const std::vector<bsv::BlockHeader>& all, std::int64_t tip) {
    run(chain->initialize());
    if (tip > 0) run(chain->bulkImportHeaders(slice(all, 1, tip), 1));
    ASSERT_EQ(chain->tipHeight(), tip);
  }

  std::unique_ptr<CdnHeaderSyncService> service(CdnHeaderSyncConfig config = {}) {
    if (config.baseUrl.empty()) config.baseUrl = fake->baseUrl();
    config.network = "regtest";
    config.onProgress = [this](std::int64_t done, std::int64_t total, CdnSyncPhase phase) {
      progress.emplace_back(done, total, phase);
    };
    config.onPassFailed = [this](ServiceAnswer answer, const std::string& error) {
      passFailures.push_back(PassFailure{answer, error, progress.size()});
    };
    return std::make_unique<CdnHeaderSyncService>(config, *chain, fake->client());
  }
  CdnSyncResult sync() {
    auto s = service();
    return run(s->synchronize());
  }
  std::string tipHash() { return chain->tip() ? chain->tip()->hash().toString() : ""; }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  RegtestChain regtest;
  LogCapture log;
  std::unique_ptr<InMemoryWalletStorage> store;
  std::unique_ptr<BlockHeaderChain> chain;
  std::unique_ptr<FakeHeaderService> fake;
  std::vector<Progress> progress;
  // Each failed pass as it was told: how the service met it, its text, and
  // how many progress reports had been made by then.
  struct PassFailure {
    ServiceAnswer answer;
    std::string error;
    std::size_t progressBefore;
  };
  std::vector<PassFailure> passFailures;
};

TEST_F(CdnSyncTest, NothingNeededReportsOnlyTheManifestFetch) {
  const auto all = headersTo(20);
  hold(all, 20);
  fake->publish("regtest", all, 0, 10);  // chunks 0..9, 10..19, 20..20
  fake->chunks("regtest").pop_back();    // the last chunk ends at 19
  const CdnSyncResult r = sync();
  EXPECT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(r.headersImported, 0);
  EXPECT_EQ(r.finalHeight, 20);
  EXPECT_FALSE(r.error);
  EXPECT_TRUE(log.contains("No CDN chunks needed, already at height 20"));
  EXPECT_EQ(progress, (std::vector<Progress>{{0, 0, CdnSyncPhase::fetchingManifest}}));
  EXPECT_EQ(fake->requests(), (std::vector<std::string>{"/regtest/manifest.json"}));
}

TEST_F(CdnSyncTest, AnEmptyChainImportsFromGenesisAndReportsEachPhase) {
  const auto all = headersTo(24);
  fake->publish("regtest", all, 0, 10);  // 10 + 10 + 5
  fake->setCheckpoint("regtest", 15, all[15].hash().toString());
  const CdnSyncResult r = sync();
  ASSERT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(r.headersImported, 25);
  EXPECT_EQ(r.finalHeight, 24);
  EXPECT_EQ(tipHash(), all[24].hash().toString());
  EXPECT_EQ(storedChain(24).size(), 25u);
  using P = CdnSyncPhase;
  const std::vector<Progress> expected{
      {0, 0, P::fetchingManifest},     {0, 25, P::downloadingChunks},  {0, 25, P::validatingChunks},
      {0, 25, P::importingHeaders},    {10, 25, P::downloadingChunks}, {10, 25, P::validatingChunks},
      {10, 25, P::importingHeaders},   {20, 25, P::downloadingChunks}, {20, 25, P::validatingChunks},
      {20, 25, P::importingHeaders},   {25, 25, P::complete}};
  EXPECT_EQ(progress, expected);
  EXPECT_TRUE(log.contains("CDN manifest: 25 headers in 3 chunks"));
  EXPECT_TRUE(log.contains("Need 3 chunks (next height: 0)"));
  EXPECT_TRUE(log.contains("Downloading chunk-10.bin (800 bytes, attempt 1/3)"));
  EXPECT_TRUE(log.contains("Chunk 3/3 imported: chunk-20.bin (5 headers)"));
  EXPECT_TRUE(log.contains("All applicable manifest checkpoints matched"));
  EXPECT_TRUE(log.contains("CDN sync complete: 25 headers imported in 0s, tip at height 24"));
}

TEST_F(CdnSyncTest, ResumesInsideAChunkAndSkipsOverlaps) {
  const auto all = headersTo(1999);
  hold(all, 1500);
  fake->addChunk("regtest", "early.bin", slice(all, 0, 999), 0);
  fake->addChunk("regtest", "late.bin", slice(all, 1000, 1999), 1000);
  fake->addChunk("regtest", "overlap.bin", slice(all, 1500, 1999), 1500);
  const CdnSyncResult r = sync();
  ASSERT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(r.headersImported, 499);
  EXPECT_EQ(r.finalHeight, 1999);
  EXPECT_EQ(tipHash(), all[1999].hash().toString());
  EXPECT_TRUE(log.contains("Resuming chunk late.bin: skipping 501 already-imported headers"));
  EXPECT_TRUE(log.contains("Bulk importing 499 headers starting at height 1501"));
  // The overlapping chunk is downloaded and checked, then skipped.
  EXPECT_EQ(fake->count("regtest", "overlap.bin"), 1u);
  EXPECT_TRUE(log.contains("Skipping fully imported chunk overlap.bin"));
  EXPECT_EQ(fake->count("regtest", "early.bin"), 0u);
}

TEST_F(CdnSyncTest, OverlappingChunksOnAnEmptyChain) {
  const auto all = headersTo(999);
  fake->addChunk("regtest", "a.bin", slice(all, 0, 999), 0);
  fake->addChunk("regtest", "b.bin", slice(all, 500, 999), 500);
  const CdnSyncResult r = sync();
  ASSERT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(r.headersImported, 1000);
  EXPECT_EQ(fake->count("regtest", "b.bin"), 1u);
  EXPECT_TRUE(log.contains("Skipping fully imported chunk b.bin"));
}

TEST_F(CdnSyncTest, TheResumedPartMustLinkToTheTip) {
  const auto all = headersTo(40);
  const auto other = headersTo(40, 7);  // another branch from genesis
  hold(all, 25);
  fake->addChunk("regtest", "other.bin", slice(other, 20, 40), 20);
  const CdnSyncResult r = sync();
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, "Exception: Chunk other.bin rejected: chain continuity break at height 26: expected prevBlock " +
                         all[25].hash().toString() + ", got " + other[25].hash().toString());
  EXPECT_EQ(chain->tipHeight(), 25);
}

TEST_F(CdnSyncTest, EachRefusalOfAPassHasItsText) {
  struct Case {
    const char* name;
    std::function<void(FakeHeaderService&, const std::vector<bsv::BlockHeader>&)> setUp;
    bool emptyChain;  // else the chain holds 0..9
    std::string error;
    std::int64_t imported = 0;
  };
  const auto all = headersTo(29);
  const auto other = headersTo(29, 3);
  const std::string h = all[12].hash().toString();
  const Case cases[] = {
      {"first chunk at 1000 on an empty chain",
       [](FakeHeaderService& f, const auto&) {
         f.addChunk("regtest", "far.bin", RegtestChain::fastHeaders(1000), 1000);
       },
       true,
       "Exception: Chunk far.bin starts at height 1000 but the next height needed is 0; the first chunk on an empty "
       "database must begin with the genesis block"},
      {"a gap above the tip",
       [&](FakeHeaderService& f, const auto& a) { f.addChunk("regtest", "gap.bin", slice(a, 12, 20), 12); }, false,
       "Exception: Chunk gap.bin starts at height 12 but the next height needed is 10"},
      {"not the genesis block",
       [&](FakeHeaderService& f, const auto&) { f.addChunk("regtest", "g.bin", slice(other, 1, 5), 0); }, true,
       "Exception: Genesis mismatch in g.bin: the first header is " + other[1].hash().toString() +
           " but the regtest genesis block is " + NetworkParams::regtest().genesisHash() +
           "; refusing an unanchored chain"},
      {"an upper-case SHA-256 never matches",
       [&](FakeHeaderService& f, const auto& a) {
         auto& c = f.addChunk("regtest", "up.bin", slice(a, 10, 19), 10);
         c.sha256 = f.manifest("regtest")["chunks"].asList().at(0)["sha256"].asText();
         for (auto& ch : *c.sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
       },
       false, "Exception: Chunk integrity check failed for up.bin"},
      {"8,001 bytes",
       [&](FakeHeaderService& f, const auto& a) {
         auto& c = f.addChunk("regtest", "odd.bin", slice(a, 10, 29), 10);
         c.bytes.resize(8001, '\0');
         c.headerCount = 100;
         c.endHeight = 109;
       },
       false, "Exception: Invalid chunk size: 8001 is not a multiple of 80"},
      {"a count that is not the manifest's",
       [&](FakeHeaderService& f, const auto& a) {
         auto& c = f.addChunk("regtest", "short.bin", slice(a, 10, 19), 10);
         c.bytes.resize(800 - 160);
         c.headerCount = 10;
         c.endHeight = 19;
       },
       false, "Exception: Header count mismatch in short.bin: expected 10, got 8"},
      {"an inconsistent entry",
       [&](FakeHeaderService& f, const auto& a) {
         auto& c = f.addChunk("regtest", "bad.bin", slice(a, 10, 19), 10);
         c.headerCount = 9;
       },
       false, "Exception: Manifest chunk bad.bin is inconsistent: heights 10..19 but headerCount 9"},
      {"a break inside the chunk",
       [&](FakeHeaderService& f, const auto& a) {
         auto run = slice(a, 10, 19);
         run[4] = other[14];
         f.addChunk("regtest", "broken.bin", run, 10);
       },
       false,
       "Exception: Chunk broken.bin rejected: chain continuity break at height 14: expected prevBlock " +
           all[13].hash().toString() + ", got " + other[13].hash().toString()},
      {"a header without proof of work",
       [&](FakeHeaderService& f, const auto& a) {
         auto run = slice(a, 10, 12);
         bsv::BlockHeader unsolved = run[2];
         while (NetworkParams::regtest().checkProofOfWork(unsolved.bits, unsolved.hash()).ok()) ++unsolved.nonce;
         run[2] = unsolved;
         f.addChunk("regtest", "pow.bin", run, 10);
       },
       false, "Exception: Chunk pow.bin rejected: proof-of-work validation failed at height 12: "},
      {"a checkpoint inside the chunk that differs",
       [&](FakeHeaderService& f, const auto& a) {
         f.addChunk("regtest", "cp.bin", slice(a, 10, 19), 10);
         f.setCheckpoint("regtest", 5, "00");    // below the chunk: ignored
         f.setCheckpoint("regtest", 500, "00");  // above it: ignored
         f.setCheckpoint("regtest", 12, "ab");
       },
       false, "Exception: Checkpoint mismatch at height 12: expected ab, got " + h},
      {"an empty entry below the next height is skipped, at it fails",
       [&](FakeHeaderService& f, const auto& a) {
         f.addChunk("regtest", "c.bin", slice(a, 10, 19), 10);
         f.addChunk("regtest", "below.bin", {}, 15);
         f.addChunk("regtest", "at.bin", {}, 20);
       },
       false, "Exception: Chunk at.bin holds no header at height 20 to continue the chain from", 10},
      {"an unsafe file name", [&](FakeHeaderService& f, const auto& a) { f.addChunk("regtest", "../x", slice(a, 10, 19), 10); },
       false, "FormatException: Chunk file name is not a single path segment: \"../x\""},
      {"manifest status 503",
       [](FakeHeaderService& f, const auto&) { f.setManifestBody("regtest", 503, "busy"); }, false,
       "Exception: Failed to fetch manifest: HTTP 503"},
      {"manifest not JSON", [](FakeHeaderService& f, const auto&) { f.setManifestBody("regtest", 200, "{"); }, false,
       "FormatException: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    if (!c.emptyChain) hold(all, 9);
    c.setUp(*fake, all);
    const CdnSyncResult r = sync();
    EXPECT_FALSE(r.success);
    ASSERT_TRUE(r.error.has_value());
    EXPECT_EQ(r.error->substr(0, c.error.size()), c.error);
    EXPECT_EQ(r.headersImported, c.imported);
    EXPECT_EQ(r.serviceAnswer, ServiceAnswer::answeredError) << "each refusal is of what the service sent";
    EXPECT_EQ(r.finalHeight, c.emptyChain ? 0 : 9 + c.imported);
    EXPECT_TRUE(log.contains("CDN header sync failed: " + *r.error));
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), Progress(c.imported, 0, CdnSyncPhase::fallbackToP2P));
    // Its cause is told before the fall-back, so that the fall-back is
    // never read as a service not reached.
    ASSERT_EQ(passFailures.size(), 1u);
    EXPECT_EQ(passFailures[0].answer, ServiceAnswer::answeredError);
    EXPECT_EQ(passFailures[0].error, *r.error);
    EXPECT_EQ(passFailures[0].progressBefore, progress.size() - 1);
  }
}

TEST_F(CdnSyncTest, ADownloadIsTriedThreeTimesWaitingOneThenTwoSeconds) {
  const auto all = headersTo(9);
  fake->publish("regtest", all, 0, 10);
  fake->fault("regtest", "chunk-0.bin", {FakeHeaderFault::notFound, FakeHeaderFault::serverError});
  const Duration before = loop->now();
  const CdnSyncResult r = sync();
  ASSERT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(r.headersImported, 10);
  EXPECT_EQ(loop->now() - before, Duration::seconds(3));
  EXPECT_EQ(r.elapsed, Duration::seconds(3));
  EXPECT_TRUE(log.contains("Download attempt 1 for chunk-0.bin failed: Exception: Failed to download chunk-0.bin: HTTP 404"));
  EXPECT_TRUE(log.contains("Download attempt 2 for chunk-0.bin failed: Exception: Failed to download chunk-0.bin: HTTP 500"));
  EXPECT_EQ(fake->count("regtest", "chunk-0.bin"), 3u);

  // Three failures: the third one's text.
  fake->fault("regtest", "chunk-0.bin",
              {FakeHeaderFault::serverError, FakeHeaderFault::cutShort, FakeHeaderFault::notFound});
  chain.reset();
  store = std::make_unique<InMemoryWalletStorage>();
  chain = std::make_unique<BlockHeaderChain>(*store, BlockHeaderAnchor{regtest.genesis().header, 0},
                                             NetworkParams::regtest());
  const CdnSyncResult failed = sync();
  EXPECT_FALSE(failed.success);
  EXPECT_EQ(failed.error, "Exception: Failed to download chunk-0.bin: HTTP 404");
  EXPECT_TRUE(log.contains("Download attempt 2 for chunk-0.bin failed: HttpException: "));
  EXPECT_EQ(failed.elapsed, Duration::seconds(3));
}

TEST_F(CdnSyncTest, AnOversizedBodyFailsItsAttemptWithoutBeingReadWhole) {
  const auto all = headersTo(9);
  fake->publish("regtest", all, 0, 10);
  // The fake declares 800 bytes and a megabyte more but sends only 880: a
  // client that read on would fail as cut short, not as too large.
  fake->fault("regtest", "chunk-0.bin", {FakeHeaderFault::oversized, FakeHeaderFault::oversized});
  const CdnSyncResult r = sync();
  ASSERT_TRUE(r.success) << r.error.value_or("");
  EXPECT_TRUE(log.contains(
      "Download attempt 1 for chunk-0.bin failed: Exception: Invalid chunk size: more than 801 bytes for 10 headers "
      "of 80"));
  EXPECT_EQ(fake->count("regtest", "chunk-0.bin"), 3u);

  fake->fault("regtest", "chunk-0.bin",
              {FakeHeaderFault::oversized, FakeHeaderFault::oversized, FakeHeaderFault::oversized});
  chain.reset();
  store = std::make_unique<InMemoryWalletStorage>();
  chain = std::make_unique<BlockHeaderChain>(*store, BlockHeaderAnchor{regtest.genesis().header, 0},
                                             NetworkParams::regtest());
  EXPECT_EQ(sync().error, "Exception: Invalid chunk size: more than 801 bytes for 10 headers of 80");
}

TEST_F(CdnSyncTest, AFailureInTheThirdOfFiveChunksKeepsTheFirstTwo) {
  const auto all = headersTo(49);
  fake->publish("regtest", all, 0, 10);
  fake->fault("regtest", "chunk-20.bin", {FakeHeaderFault::corrupt});
  const CdnSyncResult r = sync();
  EXPECT_FALSE(r.success);
  EXPECT_EQ(r.error, "Exception: Chunk integrity check failed for chunk-20.bin");
  EXPECT_EQ(r.headersImported, 20);
  EXPECT_EQ(r.finalHeight, 19);
  EXPECT_EQ(tipHash(), all[19].hash().toString());
  EXPECT_EQ(progress.back(), Progress(20, 0, CdnSyncPhase::fallbackToP2P));
  EXPECT_TRUE(log.contains("Chunk integrity mismatch: expected "));
  EXPECT_EQ(fake->count("regtest", "chunk-20.bin"), 1u);  // not retried
  EXPECT_EQ(fake->count("regtest", "chunk-30.bin"), 0u);

  // A later pass resumes from the new tip.
  const CdnSyncResult again = sync();
  ASSERT_TRUE(again.success) << again.error.value_or("");
  EXPECT_EQ(again.headersImported, 30);
  EXPECT_EQ(again.finalHeight, 49);
}

TEST_F(CdnSyncTest, FileNamesArePercentEncodedAndBodiesBounded) {
  const auto all = headersTo(9);
  fake->addChunk("regtest", "chunk 0 (first).bin", all, 0);
  const CdnSyncResult r = sync();
  ASSERT_TRUE(r.success) << r.error.value_or("");
  EXPECT_EQ(fake->requests().back(), "/regtest/chunk%200%20%28first%29.bin");

  // The manifest's body limit is a setting.
  CdnHeaderSyncConfig small;
  small.maxManifestBytes = 64;
  auto s = service(small);
  const CdnSyncResult refused = run(s->synchronize());
  EXPECT_FALSE(refused.success);
  EXPECT_NE(refused.error->find("HttpException: Response body exceeds the limit of 64 bytes"), std::string::npos)
      << *refused.error;
}

TEST_F(CdnSyncTest, PlainHttpOnlyWhenAllowedAndAHeldAnswerTimesOut) {
  reset(false);
  const auto all = headersTo(9);
  fake->publish("regtest", all, 0, 10);
  CdnHeaderSyncConfig config;
  config.baseUrl = fake->baseUrl();
  EXPECT_THROW(service(config), ArgumentError);
  config.allowInsecureHttp = true;
  config.requestTimeout = Duration::seconds(30);
  auto s = service(config);
  fake->fault("regtest", "manifest.json", {FakeHeaderFault::hold});
  Future<CdnSyncResult> pass = s->synchronize();
  loop->runUntil([&] { return fake->heldCount() == 1; });
  loop->advance(Duration::seconds(31));
  ASSERT_TRUE(pass.isCompleted());
  const CdnSyncResult r = pass.get();
  EXPECT_FALSE(r.success);
  EXPECT_NE(r.error->find("TimeoutException"), std::string::npos) << *r.error;
  EXPECT_EQ(r.serviceAnswer, ServiceAnswer::tooSlow) << "reached, but no answer in time";
  ASSERT_EQ(passFailures.size(), 1u);
  EXPECT_EQ(passFailures[0].answer, ServiceAnswer::tooSlow);
  fake->release();

  const CdnSyncResult ok = run(s->synchronize());
  EXPECT_TRUE(ok.success) << ok.error.value_or("");
  EXPECT_EQ(ok.serviceAnswer, ServiceAnswer::answered);
  EXPECT_EQ(ok.finalHeight, 9);
  EXPECT_EQ(passFailures.size(), 1u) << "a pass that succeeds tells no failure";

  // A service nobody listens for is not reached at all.
  auto down = service([] {
    CdnHeaderSyncConfig refused;
    refused.baseUrl = qm::testing::programRefusedUrl();
    refused.allowInsecureHttp = true;
    return refused;
  }());
  const CdnSyncResult unreached = run(down->synchronize());
  EXPECT_FALSE(unreached.success);
  EXPECT_EQ(unreached.serviceAnswer, ServiceAnswer::unanswered) << *unreached.error;
  ASSERT_EQ(passFailures.size(), 2u);
  EXPECT_EQ(passFailures[1].answer, ServiceAnswer::unanswered);
}

}  // namespace
}  // namespace qm::wallet::testing
