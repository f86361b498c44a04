// The root object's header start-up against the loopback header download
// service: seeding from the built-in window, the download passes with their
// resume waits, and the back-fill below the anchor with its stop, on the
// virtual clock.

#include "wallet/actors/root_header_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "testing/fake_header_service.h"
#include "testing/reserved_port.h"
#include "wallet/chain/block_header_chain.h"
#include "wallet/chain/header_chain_messages.h"
#include "wallet/chain/header_checkpoint.h"
#include "wallet/chain/header_sync_test_support.h"

namespace qm::wallet {
namespace {

using qm::testing::FakeHeaderFault;
using qm::testing::FakeHeaderService;
using qm::testing::RegtestChain;
using qm::wallet::testing::Inbox;
using qm::wallet::testing::messagesOf;

// Runs on a virtual clock, so waits of seconds cost no real time. The order of the members
// matters: `loop` comes first and is destroyed last, and `chain` follows `store`, which it refers
// to.
class RootHeaderDownloadTest : public ::testing::Test {
 protected:
  using Storage = qm::wallet::testing::MemoryChainBackend::Storage;

  // After this an index into `all` is also a height: genesis at 0 and 200 headers on top of it, up
  // to 200.
  RootHeaderDownloadTest() {
    all.push_back(regtest.genesis().header);
    const auto more = RegtestChain::fastHeaders(200, regtest.genesis().header);
    all.insert(all.end(), more.begin(), more.end());
    spv = loop->runUntilComplete(system->spawn("spv-actor", qm::wallet::testing::recordingActor(spvInbox)));
  }

  template <class T>
  T run(const Future<T>& f) {
    return loop->runUntilComplete(f);
  }
  void run(const Future<void>& f) { loop->runUntilComplete(f); }
  void idle() { loop->runUntilIdle(); }

  // Both ends are included, hence the + 1: slice(101, 200) gives 100 headers and slice(0, 49)
  // gives 50. `to` may be at most 200.
  std::vector<bsv::BlockHeader> slice(std::int64_t from, std::int64_t to) const {
    return {all.begin() + from, all.begin() + to + 1};
  }
  // A new empty store (the chain on the old one goes first).
  void reset() {
    chain.reset();
    store = std::make_unique<Storage>();
  }
  // A chain anchored at `height` of `all`, initialised.
  void anchorAt(std::int64_t height) {
    // The anchor is the only header such a chain starts with, so its tip is `height` and
    // everything below is still to be filled in.
    chain =
        std::make_unique<BlockHeaderChain>(*store, BlockHeaderAnchor{all[height], height}, NetworkParams::regtest());
    run(chain->initialize());
  }
  // The download object under test, with or without the loopback service.
  std::unique_ptr<RootHeaderDownload> download(bool withService, std::optional<std::string> baseUrl = std::nullopt) {
    RootHeaderDownloadSettings settings;
    // The URL is copied now, whereas the client lambda below looks at `fake` each time it is
    // called. A test that replaces `fake` must therefore do so before calling this, or the URL
    // would still name the old service.
    if (withService) settings.baseUrl = baseUrl ? *baseUrl : fake->baseUrl();
    settings.networkName = "regtest";
    settings.onResult = [this](const CdnSyncResult& r) { results.push_back(r); };
    settings.onBackfillProgress = [this](std::int64_t lowest, std::int64_t anchor) {
      progress.emplace_back(lowest, anchor);
    };
    settings.makeHttpClient = [this] { return fake->client(); };
    return std::make_unique<RootHeaderDownload>(*chain, std::move(settings));
  }
  // Matches complete messages of any logger; a part of a message is not enough.
  bool logged(const std::string& text) const {
    const auto messages = log.messages();
    return std::find(messages.begin(), messages.end(), text) != messages.end();
  }
  // Keeps the order in which the lines were logged, which tests rely on when they compare a whole
  // list or its first entry.
  std::vector<std::string> loggedFrom(const std::string& logger) const {
    std::vector<std::string> out;
    for (const auto& r : log.records()) {
      if (r.loggerName == logger) out.push_back(r.message);
    }
    return out;
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  LogCapture log;
  RegtestChain regtest;
  std::vector<bsv::BlockHeader> all;  // heights 0..200
  std::unique_ptr<Storage> store = std::make_unique<Storage>();
  std::unique_ptr<BlockHeaderChain> chain;
  std::unique_ptr<FakeHeaderService> fake = std::make_unique<FakeHeaderService>();
  std::unique_ptr<runtime::LocalActorSystem> system = std::make_unique<runtime::LocalActorSystem>();
  Inbox spvInbox = std::make_shared<std::vector<runtime::MessagePtr>>();
  runtime::ActorRefPtr spv;
  std::vector<CdnSyncResult> results;
  std::vector<std::pair<std::int64_t, std::int64_t>> progress;
};

// Without a URL both halves are off: `start` only reports, and the back-fill is refused although
// the anchor at 100 leaves headers to fill in.
TEST_F(RootHeaderDownloadTest, WithoutAServiceNoHeaderCdnIsReportedAtOnceAndNothingIsFilledIn) {
  anchorAt(100);
  auto subject = download(false);
  Future<void> task = subject->start(std::nullopt, 0);
  // Reported before start returns: before anything else of start-up runs.
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].success);
  EXPECT_EQ(results[0].headersImported, 0);
  // The tip of a chain that holds nothing but its anchor at 100.
  EXPECT_EQ(results[0].finalHeight, 100);
  EXPECT_EQ(results[0].elapsed, Duration());
  EXPECT_EQ(results[0].error, std::optional<std::string>("No header CDN configured"));
  run(task);
  subject->startHeaderBackfill(100, [this] { return spv; });
  EXPECT_FALSE(subject->backfillStarted());
  // Stopping a back-fill that never started must complete too, without waiting for anything.
  run(subject->stopHeaderBackfill());
  idle();
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(fake->totalRequests(), 0u);
  EXPECT_EQ(results.size(), 1u);
}

// A check of the service asks the head of its manifest and nothing else
// (the manifest itself of a server that takes no HEAD): it completes while
// the service answers, fails when it answers something else, and needs a
// URL.
TEST_F(RootHeaderDownloadTest, ACheckAsksTheManifestsHeadAndSaysWhetherTheServiceAnswers) {
  anchorAt(100);
  fake->publish("regtest", slice(101, 200), 101, 50);
  auto subject = download(true);
  run(subject->checkService(Duration::seconds(10)));
  // HEAD requests are counted apart from the others, so `requests()` can still be empty after this
  // one.
  EXPECT_EQ(fake->headRequests(), 1u);
  EXPECT_TRUE(fake->requests().empty()) << "nothing is downloaded";
  EXPECT_EQ(chain->tipHeight(), 100);
  EXPECT_TRUE(results.empty()) << "a check is no pass";

  // A server that takes no HEAD is asked for the manifest.
  fake->answerHeadsWith(405);
  run(subject->checkService(Duration::seconds(10)));
  EXPECT_EQ(fake->headRequests(), 2u);
  EXPECT_EQ(fake->count("regtest", "manifest.json"), 1u);

  fake->setManifestBody("regtest", 503, "busy");
  Future<void> refused = subject->checkService(Duration::seconds(10));
  EXPECT_THROW(run(refused), CdnSyncException);
  try {
    // The failed task is run a second time and throws its stored failure again: the first run
    // checks the type, this one the text.
    run(refused);
  } catch (const std::exception& e) {
    EXPECT_EQ(errorText(e), "Exception: The header CDN answered HTTP 503");
  }

  auto none = download(false);
  EXPECT_THROW(run(none->checkService(Duration::seconds(10))), StateError);
}

// Any refusal of HEAD (a 4xx or 5xx answer) is followed by a GET of the
// manifest, whose answer decides; a HEAD answered 200 needs no GET, and a
// failure of the transport ends the check at once, with no GET.
TEST_F(RootHeaderDownloadTest, ACheckFallsBackToGetOnAnyRefusalOfHead) {
  // The two statuses are set independently, so a row can let HEAD fail while GET succeeds.
  // `outcome` has three forms: empty for success, a text starting with "Exception" for an HTTP
  // status, and otherwise a fragment of the transport's error.
  struct Case {
    const char* name;
    std::optional<int> head;      // the HEAD's status; none: as a GET would be answered
    std::optional<int> manifest;  // the GET's status; none: the manifest as published
    bool refused;                 // nothing listens at the service's port
    bool getTried;
    std::string outcome;  // "" when the service answers, else the failure's text
  };
  const Case cases[] = {
      {"HEAD answered", std::nullopt, std::nullopt, false, false, ""},
      {"HEAD forbidden, GET served", 403, std::nullopt, false, true, ""},
      {"HEAD not found, GET served", 404, std::nullopt, false, true, ""},
      {"HEAD not allowed", 405, std::nullopt, false, true, ""},
      {"HEAD failing on the server, GET served", 500, std::nullopt, false, true, ""},
      {"HEAD not implemented", 501, std::nullopt, false, true, ""},
      {"HEAD and GET not found", 404, 404, false, true, "Exception: The header CDN answered HTTP 404"},
      {"HEAD refused, GET busy", 403, 503, false, true, "Exception: The header CDN answered HTTP 503"},
      {"nothing listening", std::nullopt, std::nullopt, true, false, "Connection refused"},
  };
  anchorAt(100);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service for each row, so the request counts start from zero and no status set by an
    // earlier row remains.
    fake = std::make_unique<FakeHeaderService>();
    fake->publish("regtest", slice(101, 200), 101, 50);
    if (c.head) fake->answerHeadsWith(*c.head);
    if (c.manifest) fake->setManifestBody("regtest", *c.manifest, "{}");
    // Declared outside the `if` so that the reservation lasts until the end of the row; limited to
    // the branch, it would be given up before the check runs.
    std::optional<qm::testing::ReservedPort> closed;
    std::unique_ptr<RootHeaderDownload> subject;
    if (c.refused) {
      closed.emplace(qm::testing::ReservedPort::Use::refused);
      // Uses https, because the service refuses a plain http URL outright and the connection would
      // never be tried.
      subject = download(true, "https://localhost:" + std::to_string(closed->port()));
    } else {
      subject = download(true);
    }
    std::string outcome;
    std::exception_ptr failure;
    try {
      run(subject->checkService(Duration::seconds(10)));
    } catch (const std::exception& e) {
      outcome = errorText(e);
      // Stays null when the check succeeds, and `serviceAnswerOf` is given that null as well; it
      // must not call it an error the service answered.
      failure = std::current_exception();
    }
    // A status the service answered is its answer; a port nobody listens
    // on is a service not reached.
    EXPECT_EQ(serviceAnswerOf(failure) == ServiceAnswer::answeredError, c.outcome.starts_with("Exception"));
    // Texts made by the download code are compared in full. The transport's message is only
    // searched for the expected words, since the rest of it is not fixed by this test.
    if (c.outcome.empty() || c.outcome.starts_with("Exception")) {
      EXPECT_EQ(outcome, c.outcome);
    } else {
      EXPECT_NE(outcome.find(c.outcome), std::string::npos) << outcome;
    }
    // In the row with the closed port the subject never talks to `fake`, so no HEAD arrives there.
    EXPECT_EQ(fake->headRequests(), c.refused ? 0u : 1u);
    EXPECT_EQ(fake->count("regtest", "manifest.json"), c.getTried ? 1u : 0u);
    EXPECT_TRUE(results.empty()) << "a check is no pass";
  }
}

TEST_F(RootHeaderDownloadTest, PassesThatStopShortResumeAfterFourAndSixSecondsAndTheThirdIsReported) {
  // `passes` counts the passes that run, successful or not: two manifest faults give two failed
  // passes and a third that succeeds, and three faults use up all that are allowed.
  struct Case {
    const char* name;
    int manifestFaults;     // passes whose manifest answers 500
    bool chunkStopsFirst;   // the first pass gets a corrupt second chunk
    bool success;
    int passes;
    // With chunks of 50 from height 0, the first covers 0 to 49. When the second is corrupt, the
    // first is already stored and the pass stops at 49; when the manifest fails, nothing is stored
    // and the tip stays at 0.
    std::int64_t stoppedAt;  // the height the first pass stopped at
  };
  const Case cases[] = {
      {"one pass", 0, false, true, 1, 0},
      {"the first pass loses a chunk", 0, true, true, 2, 49},
      {"two passes stop short", 2, false, true, 3, 0},
      {"three passes stop short", 3, false, false, 3, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    results.clear();
    log.clear();
    reset();
    anchorAt(0);
    fake = std::make_unique<FakeHeaderService>();
    fake->publish("regtest", slice(0, 200), 0, 50);
    if (c.manifestFaults > 0) {
      // One fault is used up per manifest request, so the length of the vector is the number of
      // passes that fail this way.
      fake->fault("regtest", "manifest.json", std::vector<FakeHeaderFault>(c.manifestFaults, FakeHeaderFault::serverError));
    }
    if (c.chunkStopsFirst) {
      // A chunk that does not match its SHA-256 ends the pass at once.
      fake->fault("regtest", "chunk-50.bin", {FakeHeaderFault::corrupt});
    }
    const std::size_t manifestsBefore = fake->count("regtest", "manifest.json");
    // Each pass asks for the manifest once, so this counts the passes begun.
    auto manifests = [&] { return fake->count("regtest", "manifest.json") - manifestsBefore; };
    auto subject = download(true);
    Future<void> task = subject->start(std::nullopt, 0);

    for (int pass = 1; pass < c.passes; ++pass) {
      const std::string stopped = "CDN sync pass " + std::to_string(pass) + " stopped at height ";
      // The height is left out of the search here, because it is only pinned for the first pass,
      // further down.
      auto warned = [&] {
        const auto lines = loggedFrom("VadUzored-CDNSync");
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& m) { return m.rfind(stopped, 0) == 0; });
      };
      // Stops as soon as the warning appears. The wait for the next pass begins at that point, so
      // the clock steps below are measured from it.
      loop->runUntil(warned, Duration::seconds(60));
      ASSERT_TRUE(warned());
      if (pass == 1) {
        const auto lines = loggedFrom("VadUzored-CDNSync");
        EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& m) {
          return m.rfind(stopped + std::to_string(c.stoppedAt) + ": ", 0) == 0 && m.ends_with("; resuming");
        }));
      }
      // The next pass starts exactly 2 x (pass + 1) seconds later.
      ASSERT_EQ(manifests(), static_cast<std::size_t>(pass));
      // One millisecond short of the wait: 3.999 seconds after pass 1 and 5.999 after pass 2. No
      // new manifest request may have come by then.
      loop->advance(Duration::seconds(2 * (pass + 1)) - Duration::milliseconds(1));
      EXPECT_EQ(manifests(), static_cast<std::size_t>(pass));
      loop->advance(Duration::milliseconds(1));
      // The timer has fired, but the request still has to travel to the loopback service, so the
      // loop gets up to a second to bring it there.
      loop->runUntil([&] { return manifests() > static_cast<std::size_t>(pass); }, Duration::seconds(1));
      EXPECT_EQ(manifests(), static_cast<std::size_t>(pass + 1));
    }
    run(task);
    EXPECT_EQ(manifests(), static_cast<std::size_t>(c.passes));
    // One result for the whole start, however many passes it took.
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].success, c.success) << results[0].error.value_or("");
    if (c.success) {
      EXPECT_EQ(chain->tipHeight(), 200);
      EXPECT_EQ(results[0].finalHeight, 200);
      EXPECT_TRUE(logged("CDN sync complete: " + std::to_string(results[0].headersImported) +
                         " headers, final height: 200, elapsed: " +
                         std::to_string(results[0].elapsed.inSeconds()) + "s"));
    } else {
      ASSERT_TRUE(results[0].error.has_value());
      EXPECT_TRUE(logged("CDN sync failed (will fall back to P2P): " + *results[0].error));
      EXPECT_EQ(chain->tipHeight(), 0);
    }
  }
}

// The settings are built by hand to leave `makeHttpClient` null. The refusal comes from the
// service's constructor, so it reaches the reporting code as an exception and not as a failed
// pass.
TEST_F(RootHeaderDownloadTest, AServiceThatCannotStartIsReportedOnceAndOnlyWarned) {
  anchorAt(0);
  RootHeaderDownloadSettings settings;
  settings.baseUrl = "http://127.0.0.1:9/";  // the service refuses plain http
  settings.networkName = "regtest";
  settings.onResult = [this](const CdnSyncResult& r) { results.push_back(r); };
  RootHeaderDownload subject(*chain, std::move(settings));
  run(subject.start(std::nullopt, 0));
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0].success);
  EXPECT_EQ(results[0].headersImported, 0);
  EXPECT_EQ(results[0].finalHeight, 0);
  EXPECT_EQ(results[0].elapsed, Duration());
  ASSERT_TRUE(results[0].error.has_value());
  EXPECT_NE(results[0].error->find("CDN header sync requires https"), std::string::npos) << *results[0].error;
  // Comparing the complete list also shows that no "resuming" line was logged: a refused URL is
  // not tried again.
  EXPECT_EQ(loggedFrom("VadUzored-CDNSync"),
            std::vector<std::string>{"CDN header sync failed, will fall back to P2P: " + *results[0].error});
}

TEST_F(RootHeaderDownloadTest, TheBuiltInWindowExtendsAChainBelowItsLastHeightAndABadOneOnlyCostsALine) {
  // 121 headers, heights 0 to 120, which fits the last height of 120 given to `start` below.
  bsv::Bytes good = HeaderCheckpoint::encode("regtest", 0, slice(0, 120));
  bsv::Bytes bad = good;
  // Changes one bit in the last byte and leaves the headers as they are, so only the comparison
  // with the closing hash can fail.
  bad.back() ^= 0x01;  // the closing hash no longer matches
  struct Case {
    const char* name;
    std::int64_t heldTip;
    std::optional<bsv::Bytes> window;
    std::int64_t tipAfter;
    std::string severe;
  };
  // The third row uses the damaged window on purpose: had it been read at a tip of 120, it would
  // have left a log line.
  const Case cases[] = {
      {"a window above the tip", 0, good, 120, ""},
      {"no window", 0, std::nullopt, 0, ""},
      {"a tip at the window's end: not read at all", 120, bad, 120, ""},
      {"a window that does not decode", 0, bad,
       0, "The built-in header window could not be used: FormatException: the last header does not hash to the hash "
          "the window ends with"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    results.clear();
    log.clear();
    reset();
    anchorAt(0);
    // Raises the tip above the anchor with heights 1 to 120; the second argument is the height of
    // the first header in the slice.
    if (c.heldTip > 0) run(chain->bulkImportHeaders(slice(1, c.heldTip), 1));
    auto subject = download(false);
    // Without a URL the returned task is the seeding itself, so the chain has its final tip once
    // this run returns.
    run(subject->start(c.window, 120));
    EXPECT_EQ(chain->tipHeight(), c.tipAfter);
    const auto severe = loggedFrom("VadUzoredActorSystem");
    if (c.severe.empty()) {
      EXPECT_TRUE(severe.empty());
    } else {
      EXPECT_EQ(severe, std::vector<std::string>{c.severe});
    }
    // The result is reported whatever the window did.
    EXPECT_EQ(results.size(), 1u);
  }
}

// The published chunks start at 0, 50 and 100. Below an anchor at 100 that leaves two to fetch,
// from the top down: 50 to 99, then 0 to 49.
TEST_F(RootHeaderDownloadTest, TheBackfillTellsTheSpvActorAndTheCallbackOfEachChunkDownToGenesis) {
  anchorAt(100);
  fake->publish("regtest", slice(0, 149), 0, 50);
  auto subject = download(true);
  // Captured by reference, so the back-fill sees the value current at each chunk; the rows further
  // down reassign it to null to play an absent actor.
  runtime::ActorRefPtr spvNow = spv;
  subject->startHeaderBackfill(100, [&spvNow] { return spvNow; });
  EXPECT_TRUE(subject->backfillStarted());
  loop->runUntil([&] { return progress.size() == 3; }, Duration::seconds(60));
  idle();
  // One report before the first download, (100, 100), then one per stored chunk with the new
  // lowest height: 50, then 0.
  EXPECT_EQ(progress, (std::vector<std::pair<std::int64_t, std::int64_t>>{{100, 100}, {50, 100}, {0, 100}}));
  EXPECT_TRUE(logged("Filling in the headers below height 100 from the CDN"));
  EXPECT_EQ(loggedFrom("VadUzored-HeaderBackfill").front(), "Filling in the headers below height 100 from the CDN");
  const auto told = messagesOf<BlockHeadersBackfilledMessage>(spvInbox);
  // Two messages against three reports, because the opening report stores nothing and so is not
  // told to the SPV actor.
  ASSERT_EQ(told.size(), 2u);
  EXPECT_EQ(told[0]->toString(), "BlockHeadersBackfilledMessage(50-99)");
  EXPECT_EQ(told[1]->toString(), "BlockHeadersBackfilledMessage(0-49)");
  EXPECT_EQ(run(chain->lowestHeldHeight()), 0);
  // Needed although the run has reached genesis: a finished back-fill counts as started until it
  // is stopped.
  run(subject->stopHeaderBackfill());
  EXPECT_FALSE(subject->backfillStarted());

  // Without an SPV actor the chunks still reach the callback; at genesis no
  // back-fill starts at all.
  struct Case {
    const char* name;
    std::int64_t anchor;
    bool spvPresent;
    std::size_t reports;
    std::size_t spvNotices;
  };
  const Case cases[] = {
      {"no SPV actor", 100, false, 3, 0},
      {"an anchor at genesis", 0, true, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reset();
    anchorAt(c.anchor);
    progress.clear();
    spvInbox->clear();
    spvNow = c.spvPresent ? spv : nullptr;
    auto again = download(true);
    again->startHeaderBackfill(c.anchor, [&spvNow] { return spvNow; });
    EXPECT_EQ(again->backfillStarted(), c.anchor > 0);
    // With 0 reports expected the condition holds at once, so it is the `idle` call after it that
    // would let an unwanted back-fill show itself.
    loop->runUntil([&] { return progress.size() == c.reports; }, Duration::seconds(60));
    idle();
    EXPECT_EQ(progress.size(), c.reports);
    EXPECT_EQ(messagesOf<BlockHeadersBackfilledMessage>(spvInbox).size(), c.spvNotices);
    run(again->stopHeaderBackfill());
  }
}

// The first half holds a storage read open to test the bounded wait; the second lets the same read
// fail. Both strike before the first progress report, so `progress` stays empty throughout.
TEST_F(RootHeaderDownloadTest, StoppingWaitsAtMostTenSecondsAndAFailureEndsTheBackfillWithAWarning) {
  anchorAt(100);
  fake->publish("regtest", slice(0, 149), 0, 50);
  auto subject = download(true);
  // The back-fill is stuck reading where the held headers end.
  Completer<void> gate = store->holdNext("getBlockHeaderByHeight");
  subject->startHeaderBackfill(100, [this] { return spv; });
  idle();
  Future<void> stopped = subject->stopHeaderBackfill();
  // 9.999 seconds: still waiting. The next millisecond reaches the limit of 10.
  loop->advance(Duration::seconds(10) - Duration::milliseconds(1));
  EXPECT_FALSE(stopped.isCompleted());
  loop->advance(Duration::milliseconds(1));
  ASSERT_TRUE(stopped.isCompleted());
  // Running out of time is not an error for the caller; the stop completes normally and leaves the
  // stuck run behind.
  EXPECT_FALSE(stopped.hasError());
  EXPECT_FALSE(subject->backfillStarted());
  // The read ends later: nothing is reported or downloaded after the stop.
  gate.complete();
  // Lets the task that was left behind resume. It finds its runner gone and returns before its
  // first report, which the two checks below confirm.
  idle();
  EXPECT_TRUE(progress.empty());
  EXPECT_EQ(fake->totalRequests(), 0u);

  store->failOn("getBlockHeaderByHeight");
  // The same object takes a second start, because the stop cleared the earlier task even though
  // its run had not ended in time.
  subject->startHeaderBackfill(100, [this] { return spv; });
  idle();
  EXPECT_TRUE(logged("Filling in older headers ended: Bad state: Injected failure of getBlockHeaderByHeight"));
  // The task has already ended with its warning, so this stop returns without advancing the clock.
  run(subject->stopHeaderBackfill());
  EXPECT_TRUE(progress.empty());
}

}  // namespace
}  // namespace qm::wallet
