// The network sync status provider over a scripted wallet event source and
// a scripted coordinator, and the follow-up back-off, on the virtual loop.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/follow_backoff.h"
#include "app/services/network_state.h"
#include "app/services/network_sync_sources.h"
#include "app/services/network_sync_status_provider.h"
#include "app/services/network_sync_test_support.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/async/broadcast.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::app {
namespace {

using sync_testing::backfill;
using sync_testing::cdn;
using sync_testing::cdnAnsweredError;
using sync_testing::cdnResult;
using sync_testing::cdnSlow;
using sync_testing::heights;
using sync_testing::ScriptedCoordinator;
using sync_testing::ScriptedWallet;
using sync_testing::status;


struct SyncRig {
  SyncRig() : loop(EventLoop::createVirtual()) {}
  void create() {
    provider = NetworkSyncStatusProvider::create(wallet, coordinator);
    provider->addListener([this] { ++notifications; });
  }
  // The provider made once the peer network's start is over: started, or
  // failed.
  void createAfterPeerStart(bool peerNetworkStarted) {
    coordinator->started = peerNetworkStarted;
    coordinator->failed = !peerNetworkStarted;
    create();
  }
  void send(worker::WalletMessagePtr message) {
    wallet->events.add(std::move(message));
    loop->runUntilIdle();
  }
  void after(Duration d) { loop->advance(d); }

  std::unique_ptr<EventLoop> loop;
  std::shared_ptr<ScriptedWallet> wallet = std::make_shared<ScriptedWallet>();
  std::shared_ptr<ScriptedCoordinator> coordinator = std::make_shared<ScriptedCoordinator>();
  std::shared_ptr<NetworkSyncStatusProvider> provider;
  int notifications = 0;
};

// Offline is one state: it comes as soon as neither the header service nor
// any other source of headers answers (the peer network's failed start
// counts before the Bitcoin peers are tried), it is not "syncing", its
// facts say what did not answer, and a retry asks the worker and the peer
// network again, once, until both have answered.
TEST(NetworkSyncStatusProvider, OfflineIsOneStateWithItsCausesAndARetry) {
  using S = NetworkSyncState;
  struct Case {
    std::string name;
    bool peerNetworkFails;
    std::vector<worker::WalletMessagePtr> events;
    S state;
    bool peersUnreachable;
  };
  const Case cases[] = {
      {"the header service's first pass failed and the peer network could not start", true,
       {status("initializing"), cdn(0, 0, "fetchingManifest"), cdn(0, 0, "fallbackToP2P")}, S::offline, false},
      {"the header service failed and no Bitcoin peer answered", false,
       {status("initializing"), cdnResult(false, "Failed host lookup"), status("p2p_unavailable"),
        status("fully_initialized")},
       S::offline, true},
      {"only the header service failed, the peers not tried yet", false,
       {status("initializing"), cdn(0, 0, "fallbackToP2P")}, S::initializing, false},
      {"a peer answers after all", true,
       {status("initializing"), cdn(0, 0, "fallbackToP2P"), status("p2p_unavailable"), status("fully_initialized"),
        heights(100, 900, false, 2)},
       S::syncing, false},
      {"the header service answers again", true,
       {status("initializing"), cdn(0, 0, "fallbackToP2P"), cdn(10, 900, "download")}, S::syncing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    rig.createAfterPeerStart(!c.peerNetworkFails);
    for (const auto& event : c.events) rig.send(event);
    EXPECT_EQ(rig.provider->state(), c.state);
    const HeaderSyncFacts facts = rig.provider->headerFacts();
    EXPECT_EQ(facts.offline, c.state == S::offline);
    EXPECT_FALSE(facts.offline && facts.isIndeterminate) << "offline is never an endless sync";
    if (c.state == S::offline) {
      EXPECT_EQ(facts.peerNetworkDown, c.peerNetworkFails);
      EXPECT_EQ(facts.bitcoinPeersUnreachable, c.peersUnreachable);
    }
  }

  // The retry.
  SyncRig rig;
  rig.createAfterPeerStart(false);
  for (const auto& event : {status("initializing"), cdnResult(false, "Failed host lookup"), status("p2p_unavailable"),
                            status("fully_initialized")}) {
    rig.send(event);
  }
  ASSERT_EQ(rig.provider->state(), S::offline);
  rig.provider->retry();
  rig.provider->retry();
  EXPECT_TRUE(rig.provider->retrying());
  EXPECT_TRUE(rig.provider->headerFacts().retrying);
  EXPECT_EQ(rig.wallet->retries, 1) << "one try at a time";
  EXPECT_EQ(rig.coordinator->restarts, 1);
  rig.send(status("p2p_unavailable"));
  rig.send(status("network_retried"));
  EXPECT_TRUE(rig.provider->retrying()) << "the peer network's start has not ended";
  rig.coordinator->restarting.complete();
  rig.loop->runUntilIdle();
  EXPECT_FALSE(rig.provider->retrying());
  EXPECT_EQ(rig.provider->state(), S::offline) << "still nothing answers";
}

// A retry's end is kept with the time on the loop's clock when the network
// still does not answer after it (the later of the worker's report and the
// peer network's start), so the card can say that the try ran; a try after
// which everything answers leaves nothing, a failed one is hidden while the
// next try runs, and it is forgotten once the network answers.
TEST(NetworkSyncStatusProvider, ARetryThatFindsNothingIsKeptWithItsTime) {
  struct Case {
    std::string name;
    // What the try reaches: the worker's report (sent after `walletEnd`)
    // and the peer network's start (ended after `peersEnd`).
    std::vector<worker::WalletMessagePtr> report;
    bool peersStart;
    Duration walletEnd;
    Duration peersEnd;
    // When the failure is kept, from the try's start; none: nothing kept.
    std::optional<Duration> keptAfter;
  };
  const Case cases[] = {
      {"nothing answers, the worker reports last", {status("p2p_unavailable"), status("network_retried")}, false,
       Duration::seconds(11), Duration::seconds(4), Duration::seconds(11)},
      {"nothing answers, the peer network's start ends last", {status("p2p_unavailable"), status("network_retried")},
       false, Duration::seconds(3), Duration::seconds(9), Duration::seconds(9)},
      {"the peer network starts, no Bitcoin peer or header service answers",
       {status("p2p_unavailable"), status("network_retried")}, true, Duration::seconds(11), Duration::seconds(2),
       Duration::seconds(11)},
      {"a Bitcoin peer answers and the peer network starts",
       {heights(100, 900, false, 2), status("p2p_connected"), status("network_retried")}, true, Duration::seconds(11),
       Duration::seconds(2), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    rig.createAfterPeerStart(false);
    for (const auto& event : {status("initializing"), cdnResult(false, "Failed host lookup"), status("p2p_unavailable"),
                              status("fully_initialized")}) {
      rig.send(event);
    }
    ASSERT_TRUE(rig.provider->offline());
    EXPECT_EQ(rig.provider->headerFacts().lastRetryFailedAt, std::nullopt) << "nothing tried yet";
    const DateTime start = rig.loop->wallNow();
    rig.provider->retry();
    const auto endPeers = [&] {
      rig.coordinator->started = c.peersStart;
      rig.coordinator->failed = !c.peersStart;
      rig.coordinator->notify();
      rig.coordinator->restarting.complete();
      rig.loop->runUntilIdle();
    };
    const auto endWallet = [&] {
      for (const auto& event : c.report) rig.send(event);
    };
    const bool walletFirst = c.walletEnd < c.peersEnd;
    rig.after(walletFirst ? c.walletEnd : c.peersEnd);
    walletFirst ? endWallet() : endPeers();
    EXPECT_TRUE(rig.provider->retrying());
    EXPECT_EQ(rig.provider->headerFacts().lastRetryFailedAt, std::nullopt) << "not while the try runs";
    rig.after(walletFirst ? c.peersEnd - c.walletEnd : c.walletEnd - c.peersEnd);
    walletFirst ? endPeers() : endWallet();
    ASSERT_FALSE(rig.provider->retrying());
    const HeaderSyncFacts facts = rig.provider->headerFacts();
    if (c.keptAfter) {
      EXPECT_EQ(facts.lastRetryFailedAt, std::optional<DateTime>(start + *c.keptAfter));
    } else {
      EXPECT_EQ(facts.lastRetryFailedAt, std::nullopt);
    }
    if (!c.keptAfter) continue;

    // The next try hides it while it runs and, finding nothing again, keeps
    // its own end.
    rig.provider->retry();
    EXPECT_EQ(rig.provider->headerFacts().lastRetryFailedAt, std::nullopt);
    rig.after(Duration::seconds(30));
    // (A restart of the peer network answers at once this time: the
    // scripted start is already over.)
    rig.send(status("network_retried"));
    EXPECT_EQ(rig.provider->headerFacts().lastRetryFailedAt,
              std::optional<DateTime>(start + *c.keptAfter + Duration::seconds(30)));

    // A Bitcoin peer and the peer network answering later: forgotten.
    rig.coordinator->started = true;
    rig.coordinator->failed = false;
    rig.coordinator->notify();
    rig.send(heights(100, 900, false, 2));
    EXPECT_FALSE(rig.provider->offline());
    EXPECT_EQ(rig.provider->headerFacts().lastRetryFailedAt, std::nullopt);
  }
}

// A header service that answers with an error or too slowly is no source
// of headers: a try that ends with only it reached, the peer network
// running, is kept with its time as one that found nothing is, so the card
// says what it found; it is forgotten once a Bitcoin peer answers. A try
// after which the service answers leaves nothing.
TEST(NetworkSyncStatusProvider, ARetryThatReachesOnlyAFailingHeaderServiceIsKept) {
  struct Case {
    std::string name;
    // How each pass of the header download meets the service.
    worker::WalletMessagePtr pass;
    bool kept;
  };
  const Case cases[] = {
      {"it answers with an error", cdnAnsweredError("Exception: HTTP 500"), true},
      {"it answers too slowly", cdnSlow("TimeoutException: HTTP request timed out"), true},
      {"it answers", cdnResult(true), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    rig.createAfterPeerStart(true);
    for (const auto& event : {status("initializing"), c.pass, status("p2p_unavailable"), status("fully_initialized")}) {
      rig.send(event);
    }
    ASSERT_FALSE(rig.provider->offline()) << "the service was reached";
    rig.provider->retry();
    ASSERT_TRUE(rig.provider->retrying());
    rig.after(Duration::seconds(7));
    rig.send(c.pass);
    rig.send(status("network_retried"));
    ASSERT_FALSE(rig.provider->retrying());
    const std::optional<DateTime> kept = rig.provider->headerFacts().lastRetryFailedAt;
    EXPECT_EQ(kept, c.kept ? std::optional<DateTime>(rig.loop->wallNow()) : std::nullopt);
    if (!c.kept) continue;
    rig.after(Duration::seconds(3));
    rig.send(c.pass);
    EXPECT_EQ(rig.provider->headerFacts().lastRetryFailedAt, kept) << "the service still only reached";
    rig.send(heights(100, 900, false, 2));
    EXPECT_EQ(rig.provider->headerFacts().lastRetryFailedAt, std::nullopt) << "a Bitcoin peer answers";
  }
}

// A retry asks only the sources that can answer: a wallet facade that was
// never initialised (its stage of the start failed) drops the request, so
// waiting on its report would keep "Trying again…" for ever. The try ends
// with the peer network's restart, or at once when nothing could be asked,
// and a network still not answering keeps the try's end.
TEST(NetworkSyncStatusProvider, ARetryAsksOnlyTheSourcesThatCanAnswer) {
  struct Case {
    std::string name;
    bool walletInitialised;
    bool peerNetworkFailed;
    int walletAsked;
    int peersAsked;
    // Still retrying after the peer network's restart ended (and before any
    // report of the worker).
    bool retryingAfterPeers;
    bool failureKept;
  };
  const Case cases[] = {
      {"the wallet not initialised, the peer network's start failed", false, true, 0, 1, false, true},
      {"the wallet not initialised, the peer network runs", false, false, 0, 0, false, false},
      {"the wallet initialised, the peer network's start failed", true, true, 1, 1, true, false},
      {"the wallet initialised, the peer network runs", true, false, 1, 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    rig.wallet->initialized = c.walletInitialised;
    rig.createAfterPeerStart(!c.peerNetworkFailed);
    rig.provider->retry();
    EXPECT_EQ(rig.wallet->retries, c.walletAsked);
    EXPECT_EQ(rig.coordinator->restarts, c.peersAsked);
    // The restart finds the peer network down again.
    rig.coordinator->restarting.complete();
    rig.loop->runUntilIdle();
    EXPECT_EQ(rig.provider->retrying(), c.retryingAfterPeers);
    EXPECT_EQ(rig.provider->headerFacts().lastRetryFailedAt.has_value(), c.failureKept);
    if (!c.retryingAfterPeers) continue;
    rig.send(status("network_retried"));
    EXPECT_FALSE(rig.provider->retrying()) << "the worker's report ends it";
    EXPECT_EQ(rig.provider->headerFacts().lastRetryFailedAt.has_value(), c.peerNetworkFailed);
  }
}

// The header service's answer counts while it is current: from each
// answer (a pass that reaches it, or the worker's check) until a later
// request of it fails, or until kHeaderServiceAnswerLife passes with no
// answer since, when the listeners are told. An answer, silence, an answer
// again, on the loop's clock.
TEST(NetworkSyncStatusProvider, TheHeaderServicesAnswerCountsWhileItIsCurrent) {
  const Duration life = NetworkSyncStatusProvider::kHeaderServiceAnswerLife;
  const Duration second = Duration::seconds(1);
  struct Step {
    Duration after;                   // the time passed before the event
    worker::WalletMessagePtr event;   // none: only the time passes
    bool answers;                     // afterwards
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const auto checked = [] { return status("header_service_answered"); };
  const auto unanswered = [] { return status("header_service_unanswered", "Connection timed out"); };
  const Case cases[] = {
      {"a pass's answer, then silence",
       {{Duration(), cdnResult(true), true}, {life - second, nullptr, true}, {second, nullptr, false}}},
      {"a check's answer, then silence, then an answer again",
       {{Duration(), checked(), true},
        {life, nullptr, false},
        {Duration::minutes(5), nullptr, false},
        {Duration(), checked(), true}}},
      {"checks every 20 seconds keep it", 
       {{Duration(), checked(), true},
        {Duration::seconds(20), checked(), true},
        {Duration::seconds(20), checked(), true},
        {Duration::seconds(30), nullptr, true},
        {Duration::seconds(15), nullptr, false}}},
      {"a check unanswered ends it at once",
       {{Duration(), checked(), true}, {second, unanswered(), false}, {life, nullptr, false}}},
      {"a pass that falls back to the peers ends it",
       {{Duration(), cdn(10, 900, "downloadingChunks"), true}, {second, cdn(10, 900, "fallbackToP2P"), false}}},
      {"a pass that reaches it after a failed one answers",
       {{Duration(), cdnResult(false, "Failed host lookup"), false}, {second, cdn(10, 900, "downloadingChunks"), true}}},
      {"a check's answer after an offline start answers",
       {{Duration(), cdnResult(false, "Failed host lookup"), false},
        {Duration(), status("p2p_unavailable"), false},
        {Duration::minutes(3), checked(), true}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    rig.create();
    rig.send(status("initializing"));
    int i = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(i++);
      const bool before = rig.provider->headerFacts().headerServiceAnswered;
      const int told = rig.notifications;
      rig.after(step.after);
      if (step.event) rig.send(step.event);
      const bool now = rig.provider->headerFacts().headerServiceAnswered;
      EXPECT_EQ(now, step.answers);
      if (before != now) EXPECT_GT(rig.notifications, told) << "whoever shows it hears the change";
    }
  }
}

// A header service that answers every request with an error (HTTP 500) was
// reached: with no Bitcoin peer and the peer network down the network is
// not offline, its facts say the service answers with an error, and a
// lookup may go ahead. The answer counts while it is current, as an answer
// does: renewed by each check, ended by an answer, by silence or by its
// age, after which the network is offline again.
TEST(NetworkSyncStatusProvider, AHeaderServiceAnsweringWithAnErrorIsReachedNotOffline) {
  const Duration life = NetworkSyncStatusProvider::kHeaderServiceAnswerLife;
  const auto erred = [] { return status("header_service_answered_error", "Exception: The header CDN answered HTTP 500"); };
  struct Step {
    Duration after;
    worker::WalletMessagePtr event;
    bool offline;
    bool errs;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a first pass failed on HTTP 500, then the checks",
       {{Duration(), cdn(0, 0, "fallbackToP2P"), true, false},
        {Duration(), cdnAnsweredError("Exception: Failed to fetch manifest: HTTP 500"), false, true},
        {Duration(), status("p2p_unavailable"), false, true},
        {Duration::seconds(20), erred(), false, true},
        {Duration::seconds(20), erred(), false, true},
        {Duration::seconds(40), nullptr, false, true}}},
      {"its answer with an error lapses with its age",
       {{Duration(), cdn(0, 0, "fallbackToP2P"), true, false},
        {Duration(), status("p2p_unavailable"), true, false},
        {Duration(), erred(), false, true},
        {life, nullptr, true, false}}},
      {"silence after it is offline at once",
       {{Duration(), status("p2p_unavailable"), false, false},
        {Duration(), erred(), false, true},
        {Duration::seconds(20), status("header_service_unanswered", "Connection timed out"), true, false}}},
      {"an answer after it is an answer",
       {{Duration(), status("p2p_unavailable"), false, false},
        {Duration(), erred(), false, true},
        {Duration::seconds(20), status("header_service_answered"), false, false}}},
      {"a pass that failed unreached is no answer",
       {{Duration(), cdn(0, 0, "fallbackToP2P"), true, false},
        {Duration(), cdnResult(false, "SocketException: Connection refused"), true, false},
        {Duration(), status("p2p_unavailable"), true, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    rig.createAfterPeerStart(false);
    rig.send(status("initializing"));
    int i = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(i++);
      rig.after(step.after);
      if (step.event) rig.send(step.event);
      const HeaderSyncFacts facts = rig.provider->headerFacts();
      EXPECT_EQ(facts.offline, step.offline);
      EXPECT_EQ(rig.provider->state() == NetworkSyncState::offline, step.offline);
      EXPECT_EQ(facts.headerServiceAnsweredError, step.errs);
      EXPECT_FALSE(facts.headerServiceAnswered && facts.headerServiceAnsweredError) << "an error is no answer";
      NetworkStateFacts network;
      network.lastError = std::make_exception_ptr(StateError("Failed to start P2P: no relay"));
      network.sync = facts;
      // A lookup waits on the explorer's own answer alone: not in yet, it
      // waits whatever the header service does; in, it goes ahead so.
      EXPECT_FALSE(canCheckHistory(network)) << "a wait on the explorer's answer";
      network.sync.explorer = wallet::ServiceAnswer::answered;
      EXPECT_TRUE(canCheckHistory(network)) << "the explorer answers";
    }
  }
}

// A header service that takes the requests but answers too slowly was
// reached as well: not offline, and said as too slow; and after a pass
// that failed on what the service sent, or on its slowness, a check's plain
// answer (a HEAD reads none of its data) keeps that kind current, since
// the worker's download is what reads the data; a pass that reaches the
// headers ends it, and one that failed part-way reaches them only past the
// point where it failed. After a pass that did not reach the service at all, a
// check's answer is an answer at once: the service is back.
TEST(NetworkSyncStatusProvider, AServiceTooSlowOrSendingWhatCannotBeReadStaysSoUntilAPassReachesIt) {
  const auto slow = [] { return status("header_service_slow", "TimeoutException: HTTP request timed out"); };
  const auto erred = [] { return status("header_service_answered_error", "FormatException: Invalid JSON"); };
  const auto checked = [] { return status("header_service_answered"); };
  enum class Kind { offline, answers, errs, slow, none };
  struct Step {
    Duration after;
    worker::WalletMessagePtr event;
    Kind kind;
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"a pass too slow, its fall-back, the checks too slow",
       {{Duration(), slow(), Kind::slow},
        {Duration(), cdn(0, 0, "fallbackToP2P"), Kind::slow},
        {Duration(), status("p2p_unavailable"), Kind::slow},
        {Duration::seconds(10), cdnSlow("TimeoutException: HTTP request timed out"), Kind::slow},
        {Duration::seconds(20), slow(), Kind::slow},
        {Duration::seconds(20), slow(), Kind::slow}}},
      {"too slow, then a check answers in time: slow until the pass it starts reaches the headers",
       {{Duration(), slow(), Kind::slow},
        {Duration(), cdn(0, 0, "fallbackToP2P"), Kind::slow},
        {Duration(), cdnSlow("TimeoutException: HTTP request timed out"), Kind::slow},
        {Duration(), status("p2p_unavailable"), Kind::slow},
        {Duration::seconds(20), checked(), Kind::slow},
        {Duration(), cdn(10, 900, "downloadingChunks"), Kind::answers},
        {Duration::seconds(20), checked(), Kind::answers}}},
      {"what cannot be read, then a check answers: an error until a pass reaches the headers",
       {{Duration(), erred(), Kind::errs},
        {Duration(), cdn(0, 0, "fallbackToP2P"), Kind::errs},
        {Duration(), cdnAnsweredError("FormatException: Invalid JSON"), Kind::errs},
        {Duration(), status("p2p_unavailable"), Kind::errs},
        {Duration::seconds(20), checked(), Kind::errs},
        {Duration::seconds(20), checked(), Kind::errs},
        {Duration::seconds(40), nullptr, Kind::errs},
        {Duration(), cdnResult(true), Kind::answers}}},
      {"slow, then what cannot be read, then mended",
       {{Duration(), cdnSlow("TimeoutException: HTTP request timed out"), Kind::slow},
        {Duration(), status("p2p_unavailable"), Kind::slow},
        {Duration::seconds(20), checked(), Kind::slow},
        {Duration(), erred(), Kind::errs},
        {Duration(), cdn(0, 0, "fallbackToP2P"), Kind::errs},
        {Duration::seconds(10), cdnAnsweredError("FormatException: Invalid JSON"), Kind::errs},
        {Duration::seconds(10), checked(), Kind::errs},
        {Duration(), cdn(0, 1, "downloadingChunks"), Kind::answers}}},
      // The manifest and the first chunk answer, the second answers 500:
      // each pass the checks start fails there again, and its progress up
      // to that chunk is the same failure, never an answer between two.
      {"a download failing part-way, pass after pass: one error until a pass gets past it",
       {{Duration(), cdn(0, 0, "fetchingManifest"), Kind::none},
        {Duration(), cdn(0, 3, "downloadingChunks"), Kind::answers},
        {Duration(), cdn(1, 3, "downloadingChunks"), Kind::answers},
        {Duration::seconds(3), status("header_service_answered_error", "Exception: HTTP 500"), Kind::errs},
        {Duration(), cdn(1, 0, "fallbackToP2P"), Kind::errs},
        {Duration(), cdnAnsweredError("Exception: HTTP 500"), Kind::errs},
        {Duration(), status("p2p_unavailable"), Kind::errs},
        {Duration::seconds(20), checked(), Kind::errs},
        {Duration(), cdn(0, 0, "fetchingManifest"), Kind::errs},
        {Duration(), cdn(1, 3, "downloadingChunks"), Kind::errs},
        {Duration::seconds(3), status("header_service_answered_error", "Exception: HTTP 500"), Kind::errs},
        {Duration(), cdn(0, 0, "fallbackToP2P"), Kind::errs},
        {Duration(), cdnAnsweredError("Exception: HTTP 500"), Kind::errs},
        {Duration::seconds(20), checked(), Kind::errs},
        {Duration(), cdn(0, 0, "fetchingManifest"), Kind::errs},
        {Duration(), cdn(1, 3, "downloadingChunks"), Kind::errs},
        {Duration(), cdn(1, 3, "importingHeaders"), Kind::errs},
        {Duration(), cdn(2, 3, "downloadingChunks"), Kind::answers},
        {Duration(), cdn(3, 3, "complete"), Kind::answers},
        {Duration(), cdnResult(true), Kind::answers}}},
      {"not reached at the start, then a check answers: it answers at once",
       {{Duration(), status("header_service_unanswered", "SocketException: Connection refused"), Kind::none},
        {Duration(), cdn(0, 0, "fallbackToP2P"), Kind::none},
        {Duration(), cdnResult(false, "SocketException: Connection refused"), Kind::none},
        {Duration(), status("p2p_unavailable"), Kind::offline},
        {Duration::seconds(20), checked(), Kind::answers}}},
      {"its slowness lapses with its age, as an answer does",
       {{Duration(), status("p2p_unavailable"), Kind::none},
        {Duration(), slow(), Kind::slow},
        {NetworkSyncStatusProvider::kHeaderServiceAnswerLife, nullptr, Kind::none}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    rig.createAfterPeerStart(true);
    rig.send(status("initializing"));
    int i = 0;
    for (const Step& step : c.steps) {
      SCOPED_TRACE(i++);
      const int told = rig.notifications;
      rig.after(step.after);
      if (step.event) rig.send(step.event);
      const HeaderSyncFacts facts = rig.provider->headerFacts();
      EXPECT_EQ(facts.offline, step.kind == Kind::offline);
      EXPECT_EQ(facts.headerServiceAnswered, step.kind == Kind::answers);
      EXPECT_EQ(facts.headerServiceAnsweredError, step.kind == Kind::errs);
      EXPECT_EQ(facts.headerServiceSlow, step.kind == Kind::slow);
      if (step.kind == Kind::slow || step.kind == Kind::errs) {
        NetworkStateFacts network;
        network.lastError = std::make_exception_ptr(StateError("Failed to start P2P: no relay"));
        network.sync = facts;
        EXPECT_EQ(networkStateKind(network), step.kind == Kind::slow ? NetworkStateKind::serviceSlow
                                                                     : NetworkStateKind::serviceError);
        EXPECT_FALSE(canCheckHistory(network)) << "a lookup waits on the explorer's own answer";
        network.sync.explorer = wallet::ServiceAnswer::answered;
        EXPECT_TRUE(canCheckHistory(network)) << "the explorer answers";
      }
      if (!step.event && step.kind == Kind::none) EXPECT_GT(rig.notifications, told) << "a lapse is told";
    }
  }
}

// How the block explorer met the wallet's requests counts while current,
// as the header service's answers do: each report renews it, any later
// report replaces it, its age past the answer's life ends it (the
// listeners are told), and the worker's new start forgets it.
TEST(NetworkSyncStatusProvider, TheExplorersAnswersCountWhileTheyAreCurrent) {
  using A = wallet::ServiceAnswer;
  const Duration life = NetworkSyncStatusProvider::kHeaderServiceAnswerLife;
  struct Step {
    Duration after;
    worker::WalletMessagePtr event;
    std::optional<A> explorer;
  };
  const Step steps[] = {
      {Duration(), status("explorer_answered", "The block explorer answers"), A::answered},
      {Duration::seconds(15), status("explorer_answered", "The block explorer answers"), A::answered},
      {life - Duration::seconds(1), nullptr, A::answered},
      {Duration::seconds(1), nullptr, std::nullopt},
      {Duration(), status("explorer_slow", "TimeoutException"), A::tooSlow},
      {Duration::seconds(5), status("explorer_answered_error", "HTTP 503"), A::answeredError},
      {Duration::seconds(5), status("explorer_unanswered", "SocketException"), A::unanswered},
      {Duration(), status("initializing"), std::nullopt},
  };
  SyncRig rig;
  rig.create();
  rig.send(status("initializing"));
  int i = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(i++);
    const int told = rig.notifications;
    rig.after(step.after);
    if (step.event) rig.send(step.event);
    EXPECT_EQ(rig.provider->headerFacts().explorer, step.explorer);
    if (step.event || !step.explorer) EXPECT_GT(rig.notifications, told) << "whoever shows it hears the change";
  }
}

// A network lost while the program runs is offline too, headers synced or
// not: the Bitcoin peers connected fall to none (as when none was reached)
// and the header service's check goes unanswered, or, with no header
// service, its passes never answered. Anything that answers again ends it.
TEST(NetworkSyncStatusProvider, ANetworkLostWhileRunningIsOfflineUntilSomethingAnswers) {
  using S = NetworkSyncState;
  struct Case {
    const char* name;
    std::vector<worker::WalletMessagePtr> online;
    std::vector<worker::WalletMessagePtr> lost;
    std::vector<worker::WalletMessagePtr> back;
  };
  const Case cases[] = {
      {"synced from peers, the header service checked",
       {cdnResult(true), status("fully_initialized"), heights(800000, 800000, true, 3),
        status("header_service_answered")},
       {heights(800000, 0, true, 0), status("header_service_unanswered", "Network is unreachable")},
       {status("header_service_answered")}},
      {"no header service, a Bitcoin peer",
       {cdnResult(false, "No header CDN configured"), status("fully_initialized"), heights(120, 120, true, 1)},
       {heights(120, 0, true, 0)},
       {heights(120, 120, true, 1)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SyncRig rig;
    rig.create();
    rig.send(status("initializing"));
    for (const auto& event : c.online) rig.send(event);
    EXPECT_FALSE(rig.provider->offline());
    EXPECT_EQ(rig.provider->state(), S::connected);
    for (const auto& event : c.lost) rig.send(event);
    const HeaderSyncFacts lost = rig.provider->headerFacts();
    EXPECT_TRUE(lost.offline);
    EXPECT_TRUE(lost.bitcoinPeersUnreachable) << "the peers connected were lost";
    EXPECT_FALSE(lost.headerServiceAnswered);
    EXPECT_EQ(lost.peerCount, 0);
    EXPECT_TRUE(lost.syncComplete) << "the headers held stay";
    EXPECT_EQ(rig.provider->state(), S::offline);
    for (const auto& event : c.back) rig.send(event);
    EXPECT_FALSE(rig.provider->offline());
    EXPECT_EQ(rig.provider->state(), S::connected);
  }
}

TEST(NetworkSyncStatusProvider, EdgeCases) {
  using S = NetworkSyncState;
  struct Case {
    std::string name;
    std::function<void(SyncRig&)> before;  // before the provider is made
    std::function<void(SyncRig&, const std::string&)> check;
  };
  const Case cases[] = {
      {"799,999 of 800,000 is complete", nullptr,
       [](SyncRig& rig, const std::string& name) {
         rig.send(heights(799999, 800000));
         EXPECT_TRUE(rig.provider->syncComplete()) << name;
         EXPECT_EQ(rig.provider->overallProgress(), 1) << name;
         EXPECT_EQ(rig.provider->state(), S::connected) << name;
       }},
      {"799,998 of 800,000 is not", nullptr,
       [](SyncRig& rig, const std::string& name) {
         rig.send(heights(799000, 800000));
         rig.send(heights(799998, 800000));
         EXPECT_FALSE(rig.provider->syncComplete()) << name;
         EXPECT_EQ(rig.provider->state(), S::syncing) << name;
         EXPECT_EQ(rig.provider->fields().startHeight, 799000) << name;
         EXPECT_DOUBLE_EQ(rig.provider->overallProgress(), 998.0 / 1000.0) << name;
         EXPECT_EQ(rig.provider->headerSource(), HeaderSource::peers) << name;
       }},
      {"a late provider shows the synced state through the replay",
       [](SyncRig& rig) {
         rig.wallet->remembered = {status("initializing"), status("fully_initialized"), heights(800000, 800000, true)};
       },
       [](SyncRig& rig, const std::string& name) {
         EXPECT_EQ(rig.provider->state(), S::connected) << name;
         EXPECT_TRUE(rig.provider->fields().walletReady) << name;
         EXPECT_EQ(rig.provider->headerFacts().headerHeight, 800000) << name;
         rig.coordinator->started = false;
         EXPECT_EQ(rig.provider->state(), S::p2pOnly) << name;
       }},
      {"a remembered p2p_error replays as the error",
       [](SyncRig& rig) { rig.wallet->remembered = {status("initializing"), status("p2p_error", "no peers")}; },
       [](SyncRig& rig, const std::string& name) {
         EXPECT_EQ(rig.provider->state(), S::error) << name;
         EXPECT_EQ(rig.provider->fields().error, "no peers") << name;
       }},
      {"samples 4 seconds apart give no rate", nullptr,
       [](SyncRig& rig, const std::string& name) {
         rig.send(heights(1000, 5000));
         rig.after(Duration::seconds(4));
         rig.send(heights(1100, 5000));
         EXPECT_EQ(rig.provider->catchUpRate(), std::nullopt) << name;
         EXPECT_EQ(rig.provider->timeRemaining(), std::nullopt) << name;
       }},
      {"samples 5 seconds apart with 100 blocks give 20 a second", nullptr,
       [](SyncRig& rig, const std::string& name) {
         rig.send(heights(1000, 5000));
         rig.after(Duration::seconds(5));
         rig.send(heights(1100, 5001));
         EXPECT_EQ(rig.provider->catchUpRate(), 20.0) << name;
         // 3,901 blocks at 20 a second, rounded up.
         EXPECT_EQ(rig.provider->timeRemaining(), Duration::seconds(196)) << name;
         EXPECT_EQ(rig.provider->headerFacts().timeLeft, Duration::seconds(196)) << name;
       }},
      {"samples cover the last minute and never fewer than two", nullptr,
       [](SyncRig& rig, const std::string& name) {
         rig.send(heights(1000, 9000));
         rig.after(Duration::seconds(30));
         rig.send(heights(1300, 9000));
         rig.after(Duration::seconds(40));
         rig.send(heights(1700, 9000));
         ASSERT_EQ(rig.provider->fields().samples.size(), 2u) << name << ": the one 70 seconds old dropped";
         EXPECT_EQ(rig.provider->catchUpRate(), 10.0) << name;
         rig.after(Duration::seconds(120));
         rig.send(heights(1700, 9000));
         EXPECT_EQ(rig.provider->fields().samples.size(), 2u) << name;
         EXPECT_EQ(rig.provider->catchUpRate(), std::nullopt) << name << ": no growth";
       }},
      {"initializing clears the heights, the samples and the error", nullptr,
       [](SyncRig& rig, const std::string& name) {
         rig.send(heights(1000, 5000));
         rig.send(status("p2p_error", "broken"));
         rig.send(cdnResult(false, "cdn down"));
         EXPECT_EQ(rig.provider->state(), S::error) << name;
         rig.send(status("initializing"));
         EXPECT_EQ(rig.provider->state(), S::initializing) << name;
         EXPECT_EQ(rig.provider->fields().localHeight, 0) << name;
         EXPECT_EQ(rig.provider->fields().networkHeight, 0) << name;
         EXPECT_TRUE(rig.provider->fields().samples.empty()) << name;
         EXPECT_EQ(rig.provider->fields().error, std::nullopt) << name;
         EXPECT_EQ(rig.provider->fields().startHeight, std::nullopt) << name;
         EXPECT_FALSE(rig.provider->headerFacts().headerServiceFailed) << name;
       }},
      {"a failure on the event stream gives error until a progress event", nullptr,
       [](SyncRig& rig, const std::string& name) {
         rig.send(heights(10, 5000));
         rig.wallet->events.addError(std::make_exception_ptr(StateError("worker gone")));
         rig.loop->runUntilIdle();
         EXPECT_EQ(rig.provider->state(), S::error) << name;
         EXPECT_EQ(rig.provider->fields().error, "Bad state: worker gone") << name;
         rig.send(heights(11, 5000));
         EXPECT_EQ(rig.provider->state(), S::error) << name << ": heights do not clear it";
         rig.send(cdn(5, 10));
         EXPECT_EQ(rig.provider->state(), S::syncing) << name;
         EXPECT_EQ(rig.provider->headerSource(), HeaderSource::cdn) << name;
       }},
      {"the states in their order, with the coordinator suspended first", nullptr,
       [](SyncRig& rig, const std::string& name) {
         EXPECT_EQ(rig.provider->state(), S::initializing) << name << ": nothing known yet";
         rig.send(cdn(0, 100));
         EXPECT_EQ(rig.provider->state(), S::syncing) << name;
         EXPECT_FALSE(rig.provider->isIndeterminate()) << name;
         rig.send(status("fully_initialized"));
         rig.send(cdn(0, 0));
         EXPECT_TRUE(rig.provider->isIndeterminate()) << name << ": syncing with no height and no download";
         rig.send(status("p2p_error", "x"));
         EXPECT_EQ(rig.provider->state(), S::error) << name;
         rig.coordinator->suspended = true;
         EXPECT_EQ(rig.provider->state(), S::initializing) << name << ": suspended wins over the error";
         rig.coordinator->suspended = false;
         rig.send(status("fully_initialized"));
         rig.send(heights(100, 100, true));
         EXPECT_EQ(rig.provider->state(), S::connected) << name;
         rig.wallet->initialized = false;
         EXPECT_EQ(rig.provider->state(), S::initializing) << name << ": the facade not initialised";
       }},
      {"download progress and its result", nullptr,
       [](SyncRig& rig, const std::string& name) {
         rig.send(cdn(25, 100));
         EXPECT_DOUBLE_EQ(rig.provider->overallProgress(), 0.25) << name;
         EXPECT_EQ(rig.provider->headerFacts().serviceDone, 25) << name;
         rig.send(cdnResult(false));
         EXPECT_EQ(rig.provider->fields().cdnError, "unknown error") << name;
         EXPECT_TRUE(rig.provider->headerFacts().headerServiceFailed) << name;
         EXPECT_EQ(rig.provider->headerSource(), HeaderSource::waitingForPeers) << name;
         rig.send(cdnResult(true));
         EXPECT_EQ(rig.provider->fields().cdnError, std::nullopt) << name;
         rig.send(cdn(100, 100, "complete"));
         EXPECT_TRUE(rig.provider->fields().cdnDone) << name;
       }},
      {"notifications: every event taken in and the coordinator's; other statuses and events none", nullptr,
       [](SyncRig& rig, const std::string& name) {
         rig.send(status("ready"));
         rig.send(std::make_shared<const worker::WalletInitializedEvent>(worker::WalletInitializedKeys{true}));
         EXPECT_EQ(rig.notifications, 0) << name;
         rig.send(backfill());
         rig.send(heights(1, 2));
         rig.coordinator->notify();
         EXPECT_EQ(rig.notifications, 3) << name;
         rig.provider->dispose();
         rig.send(heights(2, 2));
         rig.coordinator->notify();
         EXPECT_EQ(rig.notifications, 3) << name << ": nothing after dispose";
         EXPECT_EQ(rig.provider->fields().localHeight, 1) << name;
       }},
  };
  for (const Case& c : cases) {
    SyncRig rig;
    if (c.before) c.before(rig);
    rig.create();
    c.check(rig, c.name);
  }
}

TEST(NetworkSyncStatusProvider, TheStandInStaysAtTheStart) {
  auto loop = EventLoop::createVirtual();
  NetworkSyncStatusProvider standIn;
  EXPECT_EQ(standIn.state(), NetworkSyncState::initializing);
  EXPECT_FALSE(standIn.headerFacts().syncComplete);
  EXPECT_EQ(standIn.headerFacts().headerSource, HeaderSource::waitingForPeers);
  standIn.dispose();
}

TEST(FollowBackoff, EdgeCases) {
  struct Case {
    std::string name;
    std::function<void(FollowBackoff&, Duration& now, const std::string& name)> run;
  };
  const Case cases[] = {
      {"the waits of one payment run 30, 60, 120, 240, 480, 600, 600",
       [](FollowBackoff& b, Duration& now, const std::string& name) {
         const int expected[] = {30, 60, 120, 240, 480, 600, 600};
         for (int seconds : expected) {
           EXPECT_EQ(b.waitFor("p"), Duration::seconds(seconds)) << name;
           b.checked("p");
           EXPECT_FALSE(b.due("p")) << name;
           now += Duration::seconds(seconds) - Duration::milliseconds(1);
           EXPECT_FALSE(b.due("p")) << name << " at " << seconds;
           now += Duration::milliseconds(1);
           EXPECT_TRUE(b.due("p")) << name << " at " << seconds;
         }
       }},
      {"delivered starts over at 30",
       [](FollowBackoff& b, Duration& now, const std::string& name) {
         for (int i = 0; i < 5; ++i) b.checked("p");
         b.delivered("p");
         EXPECT_EQ(b.waitFor("p"), Duration::seconds(60)) << name;
         now += Duration::seconds(29);
         EXPECT_FALSE(b.due("p")) << name;
         now += Duration::seconds(1);
         EXPECT_TRUE(b.due("p")) << name;
       }},
      {"a payment never checked is due and waits 30",
       [](FollowBackoff& b, Duration&, const std::string& name) {
         EXPECT_TRUE(b.due("never")) << name;
         EXPECT_EQ(b.waitFor("never"), Duration::seconds(30)) << name;
       }},
      {"payments are apart and done forgets one",
       [](FollowBackoff& b, Duration&, const std::string& name) {
         b.checked("a");
         b.checked("a");
         EXPECT_EQ(b.waitFor("b"), Duration::seconds(30)) << name;
         EXPECT_TRUE(b.due("b")) << name;
         b.done("a");
         EXPECT_TRUE(b.due("a")) << name;
         EXPECT_EQ(b.waitFor("a"), Duration::seconds(30)) << name;
       }},
  };
  for (const Case& c : cases) {
    Duration now = Duration::seconds(1000);
    FollowBackoff backoff([&now] { return now; });
    c.run(backoff, now, c.name);
  }
}

TEST(FollowBackoff, ReadsTheLoopsClock) {
  auto loop = EventLoop::createVirtual();
  FollowBackoff backoff;
  backoff.checked("p");
  loop->advance(Duration::seconds(29));
  EXPECT_FALSE(backoff.due("p"));
  loop->advance(Duration::seconds(1));
  EXPECT_TRUE(backoff.due("p"));
}

}  // namespace
}  // namespace qm::app
