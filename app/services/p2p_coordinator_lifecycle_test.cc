// The coordinator service's life cycle over the worker entry with a scripted
// root on real worker threads, every wait on the user-interface loop's
// virtual clock: initialise and its failures, start, stop, reinitialise, the
// queued suspend and resume with their retries, and the automatic restart.

#include "app/services/p2p_coordinator_service.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/p2p_settings.h"
#include "app/services/p2p_coordinator_test_support.h"
#include "platform/value/json.h"
#include "testing/thread_count.h"

namespace qm::app::p2p_service {
namespace {

using testing::CoordinatorRig;
using testing::settleFor;
using testing::settleUntil;
using Peer = TollamereP2PCoordinatorTestPeer;

// Goes through all messages and keeps the last match, so after a restart it gives the newest
// worker's status. The pointer belongs to a message held in rig.messages, and is null when no such
// status came.
const p2p_worker::P2PStatusEvent* lastStatus(const CoordinatorRig& rig, const std::string& status) {
  const p2p_worker::P2PStatusEvent* found = nullptr;
  for (const auto& m : rig.messages) {
    const auto* s = dynamic_cast<const p2p_worker::P2PStatusEvent*>(m.get());
    if (s != nullptr && s->status == status) found = s;
  }
  return found;
}

// The initialise message's keys as the scripted root saw them, n-th from 1.
ValueMap initKeys(const CoordinatorRig& rig, int n = 1) {
  // The count goes up only for "init-keys" statuses, because the increment stands last in the
  // condition. With n = 2 the result is what the second worker was given; with too few of them it
  // is an empty map, in which a find yields null.
  int seen = 0;
  for (const auto& m : rig.messages) {
    const auto* s = dynamic_cast<const p2p_worker::P2PStatusEvent*>(m.get());
    if (s != nullptr && s->status == "init-keys" && ++seen == n) return s->data.value_or(ValueMap());
  }
  return ValueMap();
}

// The scripted root takes the peer id "exit" as the order to end its worker, which the coordinator
// sees as a crash.
std::shared_ptr<const p2p_worker::PingPeerCommand> crashCommand() {
  return std::make_shared<const p2p_worker::PingPeerCommand>(p2p_worker::PeerIdKeys{.peerId = "exit"});
}

TEST(P2PCoordinatorLifecycle, InitializeAndStartBringTheWorkerUp) {
  CoordinatorRig rig;
  // Read before the start-up, so that the later comparison counts only notifications the start-up
  // caused.
  const int before = rig.notifications;
  rig.up();
  EXPECT_TRUE(rig.coordinator->isInitialized());
  EXPECT_TRUE(rig.coordinator->isStarted());
  EXPECT_TRUE(rig.coordinator->isConnected());
  EXPECT_TRUE(rig.coordinator->networkRunning());
  EXPECT_FALSE(rig.coordinator->isSuspended());
  EXPECT_EQ(rig.coordinator->lastError(), std::nullopt);
  EXPECT_EQ(rig.coordinator->userId(), std::string(64, 'a'));
  EXPECT_EQ(rig.coordinator->peerId(), std::string("12D3KooWScriptedPeer"));
  // The expunge is sent by the start itself, after the worker has been told to start.
  EXPECT_EQ(rig.seen(), (std::vector<std::string>{"InitializeP2P", "StartP2P", "BellwakeExpunge"}));
  EXPECT_EQ(rig.eventTexts(), (std::vector<std::string>{"🚀 P2P Initialized", "✅ P2P Started"}));
  EXPECT_EQ(rig.events[0]->message, std::string("P2P system initialized"));
  EXPECT_EQ(rig.events[1]->message, std::string("P2P services started"));
  EXPECT_GT(rig.notifications, before);
  EXPECT_EQ(initKeys(rig).find("seedLength")->asInt(), 32);
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] 🔔 Event: ✅ P2P Started"));
  // The worker's listen addresses come with its "started".
  ASSERT_NE(lastStatus(rig, "started"), nullptr);
  EXPECT_EQ(jsonEncode(Value(*lastStatus(rig, "started")->data)), R"({"addresses":["/memory/7"]})");
}

TEST(P2PCoordinatorLifecycle, InitializeTwiceAndStartTwiceSendNothingMore) {
  CoordinatorRig rig;
  rig.up();
  // Both repeated calls succeed without an error; the unchanged message list below shows that they
  // return before reaching the worker.
  EXPECT_EQ(rig.run(rig.coordinator->initialize()), std::nullopt);
  EXPECT_EQ(rig.run(rig.coordinator->start()), std::nullopt);
  EXPECT_EQ(rig.workersStarted, 1);
  EXPECT_EQ(rig.seen(), (std::vector<std::string>{"InitializeP2P", "StartP2P", "BellwakeExpunge"}));
}

TEST(P2PCoordinatorLifecycle, StartExpungesTheDeliveredRelayMailAndOnlyLogsItsFailure) {
  // An empty expunged count makes the root leave the request unanswered. The field took is the
  // time the start needs on the loop's clock.
  struct Case {
    const char* name;
    std::optional<std::int64_t> expunged;
    Duration took;
    const char* line;
  };
  const Case cases[] = {
      {"answered", 5, Duration(), "[P2PCoordinator] ✅ Expunged 5 old messages"},
      // Unanswered: the expunge's own 30 s, then the start still succeeds.
      {"unanswered", std::nullopt, Duration::seconds(30), "[P2PCoordinator] ✅ Expunged 0 old messages"},
  };
  for (const Case& c : cases) {
    testing::CoordinatorRigConfig config;
    config.script.expunged = c.expunged;
    CoordinatorRig rig(config);
    ASSERT_EQ(rig.run(rig.coordinator->initialize()), std::nullopt) << c.name;
    // Read after the initialisation, so that only the start is measured.
    const DateTime before = loopNow();
    EXPECT_EQ(rig.run(rig.coordinator->start()), std::nullopt) << c.name;
    EXPECT_TRUE(rig.coordinator->isStarted()) << c.name;
    EXPECT_EQ(rig.coordinator->lastError(), std::nullopt) << c.name;
    EXPECT_EQ(rig.countSeen("BellwakeExpunge"), 1u) << c.name;
    // Exact equality holds because the clock is virtual: an answered expunge costs no time, an
    // unanswered one exactly its 30 seconds.
    EXPECT_EQ(loopNow() - before, c.took) << c.name;
    EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] 🗑️ Expunging old delivered messages...")) << c.name;
    EXPECT_TRUE(rig.consoleHas(c.line)) << c.name;
  }
}

TEST(P2PCoordinatorLifecycle, StartBeforeInitializeDoesNothing) {
  CoordinatorRig rig;
  // A start before initialisation is no error: it completes normally, without a worker or an
  // event.
  EXPECT_EQ(rig.run(rig.coordinator->start()), std::nullopt);
  EXPECT_EQ(rig.workersStarted, 0);
  EXPECT_TRUE(rig.events.empty());
  EXPECT_FALSE(rig.coordinator->isStarted());
}

TEST(P2PCoordinatorLifecycle, FailedInitialisationsAreRecordedTakenDownAndRunAfresh) {
  // Each case breaks one step of the initialisation. The error is the text thrown to the caller,
  // and after is how long the failure takes on the virtual clock: zero for the identity faults,
  // the full timeout for a worker that does not answer.
  struct Case {
    const char* name;
    std::function<void(CoordinatorRig&)> breakIt;
    testing::P2PRootScript script;
    bool silentWorker;
    std::string error;
    Duration after;
    // Whether the second try, with the cause removed, succeeds.
    bool fixable;
  };
  const Case cases[] = {
      {"no identity", [](CoordinatorRig& r) { r.identity->publicKey.reset(); }, {}, false,
       "Exception: No identity available for P2P", Duration(), true},
      {"no phrase", [](CoordinatorRig& r) { r.identity->seed.reset(); }, {}, false,
       "Exception: No identity or mnemonic available", Duration(), true},
      {"a seed that does not derive", [](CoordinatorRig& r) { r.identity->seedFailure = "no words"; }, {}, false,
       "Exception: Failed to extract identity seed: Bad state: no words", Duration(), true},
      {"no port from the worker", [](CoordinatorRig&) {}, {}, true,
       "TimeoutException after 0:00:10.000000: Future not completed", Duration::seconds(10), false},
      {"no initialized from the worker", [](CoordinatorRig&) {}, {.answerInitialize = false}, false,
       "TimeoutException after 0:01:00.000000: Future not completed", Duration::seconds(60), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CoordinatorRig::Config config;
    config.script = c.script;
    // The silent entry sends no port back, so the initialisation runs into its 10-second limit
    // before any message can go to a root.
    if (c.silentWorker) config.entry = testing::silentEntry(Duration::hours(2));
    CoordinatorRig rig(config);
    c.breakIt(rig);
    const DateTime start = loopNow();
    EXPECT_EQ(rig.run(rig.coordinator->initialize()), c.error);
    EXPECT_EQ(loopNow() - start, c.after);
    ASSERT_TRUE(rig.coordinator->lastError().has_value());
    EXPECT_EQ(rig.coordinator->lastError()->code(), ErrorCode::p2pFailed);
    // The caller gets the bare error, while the recorded one has the prefix "Failed to initialize
    // P2P: " in front of the same text.
    EXPECT_EQ(rig.lastErrorDetail(), "Failed to initialize P2P: " + c.error);
    EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] ❌ Failed to initialize P2P: " + c.error));
    EXPECT_FALSE(rig.coordinator->isInitialized());
    // What the failed run set up is gone, so the next one starts afresh.
    EXPECT_FALSE(Peer::hasActorSystem(*rig.coordinator));
    EXPECT_EQ(Peer::listener(*rig.coordinator), nullptr);
    *rig.identity = testing::FakeP2PIdentity();
    // The fresh identity cures the first three cases. The silent worker and the script that leaves
    // the initialise message unanswered are still in place, so those two fail again with the same
    // text.
    const std::optional<std::string> second = rig.run(rig.coordinator->initialize());
    if (c.fixable) {
      EXPECT_EQ(second, std::nullopt);
      EXPECT_TRUE(rig.coordinator->isInitialized());
      EXPECT_EQ(rig.coordinator->lastError(), std::nullopt);
    } else {
      EXPECT_EQ(second, c.error);
    }
  }
}

TEST(P2PCoordinatorLifecycle, TheServerListsAreResolvedInOrderAndTheDefaultTakesTheirPlace) {
  // Replaces the default relay server for the length of the test, and stands before the rig so
  // that it is in force for all that the rig does.
  const ScopedDefaultRelayServer relay(DefaultRelayServer{"relay.test.invalid", "12D3KooWDefaultRelay", "192.0.2.9"});
  CoordinatorRig rig;
  // With no bootstrap list set, the default server stands in for it, as two addresses: first UDP,
  // then TCP.
  rig.settings->bootstrap.reset();
  rig.settings->relays = std::vector<std::string>{"/dns4/a.test/tcp/1/p2p/A", "/dns4/gone.test/tcp/1/p2p/B",
                                                  "/ip4/192.0.2.3/tcp/3/p2p/C"};
  rig.settings->bellwake.servers = {{"S1", "/dns4/s1.test/tcp/5", 100}, {"S2", "/dns4/gone.test/tcp/5", 90}};
  rig.settings->resolutions = {{"/dns4/a.test/tcp/1/p2p/A", "/ip4/192.0.2.1/tcp/1/p2p/A"},
                               {"/dns4/gone.test/tcp/1/p2p/B", std::nullopt},
                               {"/dns4/s1.test/tcp/5", "/ip4/192.0.2.5/tcp/5"},
                               {"/dns4/gone.test/tcp/5", std::nullopt}};
  ASSERT_EQ(rig.run(rig.coordinator->initialize()), std::nullopt);
  const ValueMap keys = initKeys(rig);
  // The TCP port is asked of DefaultRelayServer, so this expectation follows it.
  const std::string tcp = "/dns4/relay.test.invalid/tcp/" + std::to_string(DefaultRelayServer::tcpPort()) + "/p2p/12D3KooWDefaultRelay";
  EXPECT_EQ(jsonEncode(*keys.find("bootstrapPeers")),
            R"(["/dns4/relay.test.invalid/udp/55223/udx/p2p/12D3KooWDefaultRelay",")" + tcp + R"("])");
  // Three relays go in and two come out: A resolved, B dropped, C as it was, with the order kept.
  EXPECT_EQ(jsonEncode(*keys.find("relayServers")), R"(["/ip4/192.0.2.1/tcp/1/p2p/A","/ip4/192.0.2.3/tcp/3/p2p/C"])");
  // S2 is dropped with its unresolvable address; S1 keeps its id and priority and only its address
  // changes.
  EXPECT_EQ(jsonEncode(*keys.find("bellwakeConfig")->asMap().find("servers")),
            R"([{"peerId":"S1","address":"/ip4/192.0.2.5/tcp/5","priority":100}])");
  // An initialisation called without a diagnostics configuration sends false.
  EXPECT_EQ(keys.find("diagnostics")->asBool(), false);
}

TEST(P2PCoordinatorLifecycle, AStopNeverConfirmedStillEndsAfterFiveSeconds) {
  CoordinatorRig rig(CoordinatorRig::Config{.script = {.answerStop = false}});
  rig.up();
  // The running state's listeners hear of the stop.
  std::vector<bool> running;
  // The listener records the running state at each notification. It is removed before the start
  // further down, whose notifications would otherwise add to the single false expected here.
  const auto id = rig.coordinator->addListener([&] { running.push_back(rig.coordinator->networkRunning()); });
  const DateTime start = loopNow();
  EXPECT_EQ(rig.run(rig.coordinator->stop()), std::nullopt);
  rig.coordinator->removeListener(id);
  EXPECT_EQ(running, std::vector<bool>{false});
  // The stop waits its full 5 seconds for a confirmation, then goes on as if it had come: the
  // timeout is printed but neither thrown nor recorded.
  EXPECT_EQ(loopNow() - start, Duration::seconds(5));
  EXPECT_FALSE(rig.coordinator->isStarted());
  EXPECT_FALSE(rig.coordinator->isConnected());
  // A stop leaves the service initialised, which is what lets the next start use the same worker.
  EXPECT_TRUE(rig.coordinator->isInitialized());
  EXPECT_EQ(rig.coordinator->lastError(), std::nullopt);
  EXPECT_EQ(rig.eventTexts().back(), "⏹️  P2P Stopped");
  EXPECT_TRUE(rig.consoleHas(
      "[P2PCoordinator] ⚠️  Timeout waiting for stop confirmation: TimeoutException after 0:00:05.000000: Future not "
      "completed"));
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] ✅ P2P services stopped"));
  // The worker keeps running after a stop, and a start brings it back.
  EXPECT_EQ(rig.run(rig.coordinator->start()), std::nullopt);
  EXPECT_EQ(rig.workersStarted, 1);
}

TEST(P2PCoordinatorLifecycle, AStartWithoutAnswerIsRecordedAndThrown) {
  CoordinatorRig rig(CoordinatorRig::Config{.script = {.answerStart = false}});
  ASSERT_EQ(rig.run(rig.coordinator->initialize()), std::nullopt);
  const DateTime start = loopNow();
  // Unlike a missing stop confirmation, a missing start confirmation is an error for the caller as
  // well as a recorded one.
  EXPECT_EQ(rig.run(rig.coordinator->start()), "TimeoutException after 0:00:30.000000: Future not completed");
  EXPECT_EQ(loopNow() - start, Duration::seconds(30));
  EXPECT_EQ(rig.lastErrorDetail(), "Failed to start P2P: TimeoutException after 0:00:30.000000: Future not completed");
  EXPECT_FALSE(rig.coordinator->isStarted());
}

TEST(P2PCoordinatorLifecycle, AStartTheWorkerRefusesEndsAtOnceWithTheWorkersText) {
  const std::string failure = "Exception: Failed to start DHT: Bad state: No bootstrap peer of the DHT answered";
  CoordinatorRig rig(CoordinatorRig::Config{.script = {.startFailure = failure}});
  ASSERT_EQ(rig.run(rig.coordinator->initialize()), std::nullopt);
  const DateTime start = loopNow();
  EXPECT_EQ(rig.run(rig.coordinator->start()), failure);
  // The worker's refusal ends the wait at once; no part of the 30-second limit passes.
  EXPECT_EQ(loopNow() - start, Duration());
  EXPECT_EQ(rig.lastErrorDetail(), "Failed to start P2P: " + failure);
  EXPECT_FALSE(rig.coordinator->isStarted());
  // The expunge belongs to a successful start, so a refused one does not send it.
  EXPECT_EQ(rig.countSeen("BellwakeExpunge"), 0u);
}

TEST(P2PCoordinatorLifecycle, SendCommandNeedsAStartedServiceThatIsNotSuspended) {
  CoordinatorRig rig;
  // The inner catch checks the text and throws again, since EXPECT_THROW checks only the type and
  // must still see the exception.
  EXPECT_THROW(
      {
        try {
          rig.coordinator->sendCommand(std::make_shared<const p2p_worker::GetStatsCommand>());
        } catch (const StateError& e) {
          EXPECT_EQ(errorText(e), "Bad state: P2P service not started");
          throw;
        }
      },
      StateError);
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] ⚠️  Cannot send command - P2P not started"));
  rig.up();
  rig.coordinator->sendCommand(std::make_shared<const p2p_worker::GetStatsCommand>());
  // The command crosses to the worker's thread and its echo comes back later, so the loop has to
  // run until it is seen.
  settleUntil(*rig.loop, [&] { return rig.countSeen("GetStats") == 1; });
  EXPECT_EQ(rig.countSeen("GetStats"), 1u);
  // Suspended while the started flag is still set.
  Future<void> suspending = rig.coordinator->suspend();
  rig.loop->runUntilIdle();
  ASSERT_TRUE(rig.coordinator->isSuspended());
  // With the started flag still up, the refusal below can only come from the suspended state,
  // which also gives it a different text.
  EXPECT_TRUE(rig.coordinator->isStarted());
  try {
    rig.coordinator->sendCommand(std::make_shared<const p2p_worker::GetStatsCommand>());
    ADD_FAILURE() << "no refusal";
  } catch (const StateError& e) {
    EXPECT_EQ(errorText(e), "Bad state: P2P service suspended");
  }
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] ⚠️  Cannot send command - P2P suspended (app backgrounded)"));
  // Lets the suspension finish before the rig is destroyed.
  EXPECT_EQ(rig.run(suspending), std::nullopt);
}

TEST(P2PCoordinatorLifecycle, SuspendTwiceThenResumeBringsTheServiceBackOnce) {
  CoordinatorRig rig;
  rig.up();
  Future<void> first = rig.coordinator->suspend();
  // The calls are queued, so the second runs after the first and finds the service already
  // suspended. It completes without doing anything, hence one console line and one "StopP2P".
  Future<void> second = rig.coordinator->suspend();
  EXPECT_EQ(rig.run(second), std::nullopt);
  EXPECT_TRUE(first.isCompleted());
  EXPECT_EQ(rig.consoleCount("[P2PCoordinator] 😴 Suspending P2P (app backgrounded)..."), 1u);
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] 😴 P2P suspended"));
  EXPECT_TRUE(rig.coordinator->isSuspended());
  EXPECT_FALSE(rig.coordinator->isStarted());
  // A suspension goes further than a stop: it also takes down the worker and the actor system, so
  // the resume has to initialise again.
  EXPECT_FALSE(rig.coordinator->isInitialized());
  EXPECT_FALSE(Peer::hasActorSystem(*rig.coordinator));
  EXPECT_EQ(rig.countSeen("StopP2P"), 1u);
  EXPECT_EQ(rig.run(rig.coordinator->resume()), std::nullopt);
  // The second resume finds a service that is not suspended and does nothing.
  EXPECT_EQ(rig.run(rig.coordinator->resume()), std::nullopt);
  EXPECT_EQ(rig.consoleCount("[P2PCoordinator] ☀️  P2P resumed successfully"), 1u);
  EXPECT_TRUE(rig.coordinator->isStarted());
  EXPECT_FALSE(rig.coordinator->isSuspended());
  // One worker from the first start-up and one from the resume.
  EXPECT_EQ(rig.workersStarted, 2);
  EXPECT_EQ(rig.eventTexts(), (std::vector<std::string>{"🚀 P2P Initialized", "✅ P2P Started", "⏹️  P2P Stopped",
                                                        "🚀 P2P Initialized", "✅ P2P Started"}));
}

TEST(P2PCoordinatorLifecycle, SuspensionFailsThePendingAnswers) {
  CoordinatorRig rig;
  rig.up();
  auto answer = Peer::registerEventCompleter(*rig.coordinator, "cmd-1");
  // The condition is never true, so this wait can end only by its 30-second timeout or by the
  // suspension failing it; the text checked below tells the two apart.
  Future<P2PMessagePtr> waiting = Peer::waitForMessage(
      *rig.coordinator, "PeerDiscoveredEvent", [](const P2PMessagePtr&) { return false; }, Duration::seconds(30));
  EXPECT_EQ(rig.run(rig.coordinator->suspend()), std::nullopt);
  ASSERT_TRUE(answer->future().isCompleted());
  EXPECT_EQ(errorText(answer->future().error()), "Bad state: P2P suspended");
  settleUntil(*rig.loop, [&] { return waiting.isCompleted(); });
  EXPECT_EQ(errorText(waiting.error()), "Bad state: P2P suspended");
  // Failed answers are also removed, so none is left over for the next worker.
  EXPECT_EQ(Peer::pendingAnswers(*rig.coordinator), 0u);
}

TEST(P2PCoordinatorLifecycle, FourFailedResumeAttemptsLeaveTheServiceDownAndNotSuspended) {
  CoordinatorRig rig;
  rig.up();
  EXPECT_EQ(rig.run(rig.coordinator->suspend()), std::nullopt);
  // Without a public key each attempt fails before a worker is launched, which is why the number
  // of workers stays at 1 to the end.
  rig.identity->publicKey.reset();
  const DateTime start = loopNow();
  // The resume itself completes without an error; its failure shows only in the console and in
  // lastError.
  EXPECT_EQ(rig.run(rig.coordinator->resume()), std::nullopt);
  for (int n = 1; n <= 4; ++n) {
    EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] ❌ Resume attempt " + std::to_string(n) +
                               " failed: Exception: No identity available for P2P"));
  }
  // Three waits of 2, 5 and 15 seconds, each after a 200 ms tear-down.
  EXPECT_EQ(loopNow() - start, Duration::milliseconds(22600));
  EXPECT_EQ(rig.lastErrorDetail(), "Failed to resume P2P: Exception: No identity available for P2P");
  EXPECT_FALSE(rig.coordinator->isSuspended());
  EXPECT_FALSE(rig.coordinator->isStarted());
  // Not suspended: a later resume does nothing.
  *rig.identity = testing::FakeP2PIdentity();
  EXPECT_EQ(rig.run(rig.coordinator->resume()), std::nullopt);
  EXPECT_FALSE(rig.coordinator->isStarted());
  EXPECT_EQ(rig.workersStarted, 1);
}

TEST(P2PCoordinatorLifecycle, ASuspendDuringTheResumeRetriesMakesTheResumeGiveWay) {
  CoordinatorRig rig;
  rig.up();
  EXPECT_EQ(rig.run(rig.coordinator->suspend()), std::nullopt);
  rig.identity->publicKey.reset();
  Future<void> resuming = rig.coordinator->resume();
  // Into the 2-second wait after the first failed attempt.
  settleFor(*rig.loop, Duration::seconds(1));
  ASSERT_TRUE(rig.consoleHas("[P2PCoordinator] ❌ Resume attempt 1 failed: Exception: No identity available for P2P"));
  // Asked for while the resume sleeps between attempts. The resume has to notice it and end early,
  // or the queued suspension would wait for all the remaining attempts.
  Future<void> suspending = rig.coordinator->suspend();
  EXPECT_EQ(rig.run(suspending), std::nullopt);
  EXPECT_TRUE(resuming.isCompleted());
  EXPECT_FALSE(rig.consoleHas("[P2PCoordinator] ❌ Resume attempt 2 failed: Exception: No identity available for P2P"));
  // Giving way is not a failure of the resume, so no error with that prefix may be recorded; rfind
  // gives 0 only when the text begins with it.
  EXPECT_NE(rig.lastErrorDetail().value_or("").rfind("Failed to resume P2P", 0), 0u);
  EXPECT_TRUE(rig.coordinator->isSuspended());
  // One suspension before the resume and one that interrupted it: the second runs in full and is
  // not skipped as a repeat.
  EXPECT_EQ(rig.consoleCount("[P2PCoordinator] 😴 Suspending P2P (app backgrounded)..."), 2u);
}

TEST(P2PCoordinatorLifecycle, ResumedAndReinitializedWorkersGetNoDiagnostics) {
  CoordinatorRig rig;
  ASSERT_EQ(rig.run(rig.coordinator->initialize(DiagnosticsConfig::disabled())), std::nullopt);
  ASSERT_EQ(rig.run(rig.coordinator->start()), std::nullopt);
  EXPECT_EQ(rig.run(rig.coordinator->suspend()), std::nullopt);
  EXPECT_EQ(rig.run(rig.coordinator->resume()), std::nullopt);
  EXPECT_EQ(rig.run(rig.coordinator->reinitialize()), std::nullopt);
  // The key is true for the first worker although its configuration comes from disabled(). Resume
  // and reinitialise do not pass that configuration on, so the second and third workers get false.
  EXPECT_TRUE(initKeys(rig, 1).find("diagnostics")->asBool());
  EXPECT_FALSE(initKeys(rig, 2).find("diagnostics")->asBool());
  EXPECT_FALSE(initKeys(rig, 3).find("diagnostics")->asBool());
  EXPECT_EQ(rig.workersStarted, 3);
}

TEST(P2PCoordinatorLifecycle, ReinitializeStopsEndsTheWorkerAndStartsAFreshOne) {
  CoordinatorRig rig;
  rig.up();
  const DateTime start = loopNow();
  EXPECT_EQ(rig.run(rig.coordinator->reinitialize()), std::nullopt);
  EXPECT_EQ(rig.seen(), (std::vector<std::string>{"InitializeP2P", "StartP2P", "BellwakeExpunge", "StopP2P", "InitializeP2P",
                                                  "StartP2P", "BellwakeExpunge"}));
  // The stop is answered at once, so the whole change takes one second of the loop's clock.
  EXPECT_EQ(loopNow() - start, Duration::seconds(1));
  EXPECT_EQ(rig.workersStarted, 2);
  EXPECT_TRUE(rig.coordinator->isStarted());
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] 🔄 Reinitializing P2P with new settings..."));
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] ✅ Reinitialized with new settings"));
  // The old worker was asked to end and is not taken for a crash.
  settleFor(*rig.loop, Duration::seconds(5));
  // Checked after a further 5 seconds, so that a late exit notice from the old worker would have
  // shown.
  EXPECT_FALSE(rig.consoleHas("[P2PCoordinator] 💥 P2P isolate exited unexpectedly"));
}

TEST(P2PCoordinatorLifecycle, ThreeCrashesRestartAfterTwoFourAndEightSecondsAndAFourthGivesUp) {
  CoordinatorRig rig;
  rig.up();
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE(n);
    // Console lines pile up over the rounds, so a restart is recognised by this count going up,
    // not by the line being there.
    const std::size_t startedBefore = rig.consoleCount("[P2PCoordinator] ✅ P2P services started");
    rig.coordinator->sendCommand(crashCommand());
    // From the second round on, the crash line is already on the console from the round before;
    // the started flag going down is then what marks the new crash.
    ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.consoleHas("[P2PCoordinator] 💥 P2P isolate exited unexpectedly") &&
                                                   !rig.coordinator->isStarted(); }));
    const DateTime crashedAt = loopNow();
    EXPECT_EQ(rig.lastErrorDetail(), "P2P isolate crashed");
    ASSERT_TRUE(settleUntil(
        *rig.loop, [&] { return rig.consoleCount("[P2PCoordinator] ✅ P2P services started") > startedBefore; },
        Duration::seconds(30)));
    // The shift doubles the wait with each attempt: 2 << 0 = 2, 2 << 1 = 4 and 2 << 2 = 8 seconds.
    const Duration wait = Duration::seconds(2 << (n - 1));
    EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] 🔄 Auto-restart attempt " + std::to_string(n) + "/3 in " +
                               std::to_string(wait.inSeconds()) + "s..."));
    // The wait, the suspension's 200 ms and the 1-second pause.
    EXPECT_EQ(loopNow() - crashedAt, wait + Duration::milliseconds(1200));
    // The services are up slightly before the restart is over. Waiting for the flag keeps the next
    // crash from falling into a restart still under way, and lets the success line appear.
    settleUntil(*rig.loop, [&] { return !rig.coordinator->isRestarting(); });
    EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] ✅ Auto-restart successful (attempt " + std::to_string(n) + ")"));
    EXPECT_EQ(rig.coordinator->lastError(), std::nullopt);
  }
  rig.coordinator->sendCommand(crashCommand());
  // Waits for the error code, because the fourth crash brings no restart whose start-up line could
  // be awaited.
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.coordinator->lastError() &&
                                                 rig.coordinator->lastError()->code() == ErrorCode::p2pCrashedTooOften; }));
  EXPECT_EQ(rig.lastErrorDetail(), "P2P isolate crashed too many times. Manual restart required.");
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] ❌ Max isolate restarts (3) exceeded within 5min. Giving up."));
  EXPECT_EQ(rig.eventTexts().back(), "❌ P2P Error: P2P isolate crashed too many times. Manual restart required.");
  settleFor(*rig.loop, Duration::seconds(30));
  // The first worker and three restarts make four. The 30 seconds before this are longer than the
  // longest restart wait of 8 seconds.
  EXPECT_EQ(rig.workersStarted, 4);
  EXPECT_FALSE(rig.coordinator->isStarted());
  // A direct start-up afterwards runs afresh.
  rig.up();
  EXPECT_EQ(rig.workersStarted, 5);
}

TEST(P2PCoordinatorLifecycle, ACrashAfterTheWindowStartsANewOne) {
  CoordinatorRig rig;
  rig.up();
  rig.coordinator->sendCommand(crashCommand());
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.consoleHas("[P2PCoordinator] ✅ Auto-restart successful (attempt 1)"); },
                          Duration::seconds(30)));
  settleFor(*rig.loop, Duration::seconds(5));
  // Puts more than the 5-minute window between the first crash and the next, so the count begins
  // again.
  rig.loop->advance(Duration::seconds(300));
  rig.coordinator->sendCommand(crashCommand());
  // The same line for a second time shows the count went back to attempt 1, with its 2-second
  // wait; without the new window it would read 2/3 in 4s.
  ASSERT_TRUE(settleUntil(*rig.loop, [&] { return rig.consoleCount("[P2PCoordinator] 🔄 Auto-restart attempt 1/3 in 2s...") == 2; }));
  EXPECT_FALSE(rig.consoleHas("[P2PCoordinator] 🔄 Auto-restart attempt 2/3 in 4s..."));
  EXPECT_EQ(Peer::restartCount(*rig.coordinator), 1);
}

TEST(P2PCoordinatorLifecycle, ACrashWhileSuspendedStartsNoRestart) {
  CoordinatorRig rig;
  rig.up();
  rig.coordinator->sendCommand(crashCommand());
  // Called before the loop runs again, so the service is already due to suspend when the worker's
  // exit is noticed.
  Future<void> suspending = rig.coordinator->suspend();
  EXPECT_EQ(rig.run(suspending), std::nullopt);
  // Well past the 2 seconds after which a first restart would have begun.
  settleFor(*rig.loop, Duration::seconds(20));
  EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] 💥 P2P isolate exited unexpectedly"));
  // The crash is still printed and recorded; only the restart is left out, and it does not count
  // as an attempt.
  EXPECT_EQ(rig.lastErrorDetail(), "P2P isolate crashed");
  EXPECT_FALSE(rig.consoleHas("[P2PCoordinator] 🔄 Auto-restart attempt 1/3 in 2s..."));
  EXPECT_EQ(Peer::restartCount(*rig.coordinator), 0);
  EXPECT_EQ(rig.workersStarted, 1);
  EXPECT_TRUE(rig.coordinator->isSuspended());
}

TEST(P2PCoordinatorLifecycle, DisposeFailsWhatWaitsAndEndsEverything) {
  // Made before the rig, whose destruction at the end of the inner block comes before the check
  // for threads left behind.
  const qm::testing::ThreadWatch threads;
  {
    CoordinatorRig rig;
    rig.up();
    auto answer = Peer::registerEventCompleter(*rig.coordinator, "cmd-2");
    bool eventsDone = false;
    // The third callback runs when the event stream closes, which is how the end of the stream is
    // seen.
    auto doneSub = rig.coordinator->events().listen([](const P2PCoordinatorEventPtr&) {}, nullptr, [&] { eventsDone = true; });
    const std::size_t eventsBefore = rig.events.size();
    rig.coordinator->dispose();
    // Pending answers fail within the dispose call itself: the loop has not run in between.
    ASSERT_TRUE(answer->future().isCompleted());
    EXPECT_EQ(errorText(answer->future().error()), "Exception: Coordinator disposed");
    EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] 🛑 Disposing coordinator..."));
    settleFor(*rig.loop, Duration::seconds(10));
    EXPECT_TRUE(eventsDone);
    // The stop that goes with a dispose prints its line but sends its listeners no further event,
    // not even "stopped".
    EXPECT_EQ(rig.events.size(), eventsBefore);
    EXPECT_TRUE(rig.consoleHas("[P2PCoordinator] ⏹️  Stopping P2P services..."));
    // A disposed coordinator cannot be brought back: initialise fails instead of starting a new
    // worker.
    EXPECT_EQ(rig.run(rig.coordinator->initialize()), "Bad state: Coordinator disposed");
    // A second dispose does nothing.
    rig.coordinator->dispose();
  }
  EXPECT_EQ(threads.leftRunning(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qm::app::p2p_service
