// The peer-to-peer bridge over the worker entry on real worker threads:
// the port becomes one "bridge_ready", asks are completed by id and not
// emitted, a late answer is an event, a failed command leaves the bridge
// working, and the worker's errors and unexpected end are reported once
// while an end it was asked for is not.

#include "app/services/p2p_bridge_actor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/services/p2p_coordinator_test_support.h"
#include "platform/value/value.h"
#include "testing/thread_count.h"

namespace qm::app::p2p_service {
namespace {

using testing::P2PRootScript;
using testing::settleFor;
using testing::settleUntil;

// Everything the bridge tells its listener, with the bridge's status at the
// moment each status event arrived.
class CollectingP2PListener final : public runtime::Actor {
 public:
  // Shared between the listener, which fills it, and the rig, which reads it.
  // `bridgeStatusAtArrival` grows with status events alone, so its indexes match those of
  // `statuses()` and not those of `messages`.
  struct Heard {
    std::vector<P2PMessagePtr> messages;
    std::vector<std::string> bridgeStatusAtArrival;
    std::shared_ptr<P2PBridgeActor> bridge;
  };
  explicit CollectingP2PListener(std::shared_ptr<Heard> heard) : heard_(std::move(heard)) {}
  Future<void> onMessage(runtime::MessagePtr message) override {
    auto m = std::dynamic_pointer_cast<const p2p_worker::P2PIsolateMessage>(message);
    if (!m) return makeReadyFuture();
    heard_->messages.push_back(m);
    if (dynamic_cast<const p2p_worker::P2PStatusEvent*>(m.get()) != nullptr) {
      // "?" marks a status that came while the rig had no bridge set here, so it cannot pass for
      // the empty status of a bridge without a worker status.
      heard_->bridgeStatusAtArrival.push_back(heard_->bridge ? heard_->bridge->status() : "?");
    }
    return makeReadyFuture();
  }

 private:
  std::shared_ptr<Heard> heard_;
};

// Puts a real bridge and a collecting listener on a virtual-time loop, so waits such as the 35
// seconds of an ask are measured exactly on the loop's clock. The worker runs on a clock of its
// own, which a test moves through `worker->advance`.
struct BridgeRig {
  explicit BridgeRig(P2PRootScript script = {})
      : BridgeRig(testing::scriptedP2PEntry(script, std::make_shared<p2p_worker::testing::WorkerLog>())) {}

  explicit BridgeRig(Worker::Entry entry) : loop(EventLoop::createVirtual(DateTime::utc(2026, 1, 2, 3, 4, 5, 0))) {
    system = std::make_unique<runtime::LocalActorSystem>();
    // Captures a copy of the shared pointer and not the rig, so the listener keeps its record for
    // as long as it lives.
    runtime::ActorFactory listenerFactory = [heard = heard]() -> std::shared_ptr<runtime::Actor> {
      return std::make_shared<CollectingP2PListener>(heard);
    };
    runtime::ActorRefPtr listener = loop->runUntilComplete(system->spawn("p2p-event-listener", listenerFactory));
    // Called for each worker started, so after a respawn `worker` points to the newest one and
    // `workersStarted` is 2. It captures the rig's address, so the rig must stay where it was
    // built.
    P2PBridgeActor::Options options{p2pWorkerLauncher(std::move(entry), [this](Worker& w) {
      worker = &w;
      ++workersStarted;
    })};
    std::function<std::shared_ptr<P2PBridgeActor>()> factory = [listener, options] {
      return std::make_shared<P2PBridgeActor>(listener, options);
    };
    auto spawned = loop->runUntilComplete(system->spawnAndGetActor<P2PBridgeActor>(P2PBridgeActor::kName, factory));
    bridge = spawned.actor;
    bridgeRef = spawned.ref;
    // Set once both actors run; no spawn command has been sent yet, so no worker status can have
    // come before it.
    heard->bridge = bridge;
  }

  // The order matters. The record lets go of the bridge first, the shutdown then stops the actors,
  // and the loop runs for 3 more seconds, longer than the 2 second grace, so that tasks such as
  // the posted release of the channel still run before the system goes.
  ~BridgeRig() {
    heard->bridge.reset();
    loop->runUntilComplete(system->shutdown());
    settleFor(*loop, Duration::seconds(3));
    system.reset();
  }

  void tell(runtime::MessagePtr message) { bridgeRef->tell(std::move(message)); }
  // Waits for the worker's port, not just for the start. A test whose worker gives no port has to
  // send the command itself, as the one with `silentEntry` does.
  void spawn() {
    tell(std::make_shared<SpawnP2PIsolateCommand>());
    settleUntil(*loop, [&] { return bridge->isReady(); });
  }

  // One "<status>: <message>" line for each status event, in order of arrival; a missing message
  // gives an empty text after the colon.
  std::vector<std::string> statuses() const {
    std::vector<std::string> out;
    for (const auto& m : heard->messages) {
      if (const auto* s = dynamic_cast<const p2p_worker::P2PStatusEvent*>(m.get())) {
        out.push_back(s->status + ": " + s->message.value_or(""));
      }
    }
    return out;
  }
  // Lists what reached the listener as "<peerId> <messageId>". An answer that completed an ask is
  // not emitted by the bridge and so is missing here, which the ask tests rely on.
  std::vector<std::string> discovered() const {
    std::vector<std::string> out;
    for (const auto& m : heard->messages) {
      if (const auto* d = dynamic_cast<const p2p_worker::PeerDiscoveredEvent*>(m.get())) {
        out.push_back(d->peerId + " " + d->messageId());
      }
    }
    return out;
  }
  std::size_t countStatus(const std::string& status) const {
    std::size_t n = 0;
    for (const auto& m : heard->messages) {
      const auto* s = dynamic_cast<const p2p_worker::P2PStatusEvent*>(m.get());
      n += s != nullptr && s->status == status ? 1 : 0;
    }
    return n;
  }
  // Compares the whole line, so the expected text needs the "[P2PBridge] " prefix.
  bool logged(const std::string& line) const {
    for (const auto& m : logs.messages()) {
      if (m == line) return true;
    }
    return false;
  }
  std::size_t loggedCount(const std::string& line) const {
    std::size_t n = 0;
    for (const auto& m : logs.messages()) n += m == line ? 1 : 0;
    return n;
  }
  // The time of the first matching line. Without a match it is a default `DateTime`, so a test
  // that measures a wait should be sure that the line was logged.
  DateTime timeOfLog(const std::string& line) const {
    for (const auto& r : logs.records()) {
      if (r.message == line) return r.time;
    }
    return DateTime();
  }

  // Declared first, so it captures from before the actors start and is destroyed last. The loop
  // comes next for the same reason: the system, the bridge and its ref are destroyed while it
  // still exists.
  LogCapture logs;
  std::unique_ptr<EventLoop> loop;
  std::shared_ptr<CollectingP2PListener::Heard> heard = std::make_shared<CollectingP2PListener::Heard>();
  std::unique_ptr<runtime::LocalActorSystem> system;
  std::shared_ptr<P2PBridgeActor> bridge;
  runtime::ActorRefPtr bridgeRef;
  Worker* worker = nullptr;
  int workersStarted = 0;
};

// Takes the id from the test, so that the expectations can name the id under which the answers
// come back.
std::shared_ptr<const p2p_worker::FindPeerCommand> findPeer(std::string peer, std::string id) {
  return std::make_shared<const p2p_worker::FindPeerCommand>(p2p_worker::PeerIdKeys{.peerId = std::move(peer)},
                                                             std::move(id));
}

TEST(P2PBridgeActorTest, TheWorkersPortGivesOneBridgeReadyThatNeverCrossesToTheWorker) {
  BridgeRig rig;
  rig.spawn();
  rig.tell(std::make_shared<const p2p_worker::GetStatsCommand>());
  settleUntil(*rig.loop, [&] { return rig.countStatus("stats") == 1; });
  const std::vector<std::string> statuses = rig.statuses();
  // The worker's root reports a command it receives as "seen". A "bridge_ready" sent on to the
  // worker would not fit into these three: the bridge's own status, the report of GetStats and its
  // answer.
  ASSERT_EQ(statuses.size(), 3u);
  EXPECT_EQ(statuses[0], "bridge_ready: P2P isolate communication channel established");
  // Checks the beginning only, since the command's id follows and is not fixed by the test.
  EXPECT_EQ(statuses[1].rfind("seen: GetStats ", 0), 0u) << statuses[1];
  EXPECT_EQ(statuses[2], "stats: P2P statistics");
  EXPECT_TRUE(rig.logged("[P2PBridge] Bridge actor started in main isolate"));
  EXPECT_TRUE(rig.logged("[P2PBridge] Spawning P2P isolate"));
  EXPECT_TRUE(rig.logged("[P2PBridge] P2P isolate spawned successfully"));
  EXPECT_TRUE(rig.logged("[P2PBridge] Bridge ready - received SendPort from P2P isolate"));
  EXPECT_TRUE(rig.logged("[P2PBridge] Status: stats"));
  // The status is known before the listener hears of it; the bridge's own
  // "bridge_ready" is no status of the worker.
  EXPECT_EQ(rig.heard->bridgeStatusAtArrival, (std::vector<std::string>{"", "seen", "stats"}));
}

TEST(P2PBridgeActorTest, ASecondSpawnStartsNoSecondWorker) {
  BridgeRig rig;
  rig.tell(std::make_shared<SpawnP2PIsolateCommand>());
  // Sent without waiting for the first. The bridge takes one command at a time, so this one is
  // handled when the first start is over and finds `channel_` set.
  rig.tell(std::make_shared<SpawnP2PIsolateCommand>());
  settleFor(*rig.loop, Duration::seconds(1));
  EXPECT_EQ(rig.workersStarted, 1);
  EXPECT_EQ(rig.countStatus("bridge_ready"), 1u);
  EXPECT_EQ(rig.loggedCount("[P2PBridge] P2P isolate already running"), 1u);
}

TEST(P2PBridgeActorTest, AnAskIsAnsweredByIdAndALaterMessageWithThatIdIsAnEvent) {
  // The worker answers twice under the id "ask-1". The first answer completes the ask and removes
  // its entry; the second finds none and goes to the listener, so `discovered()` holds "answer-2
  // ask-1" alone.
  BridgeRig rig(P2PRootScript{.findPeerAnswers = 2});
  rig.spawn();
  Future<runtime::MessagePtr> asked =
      rig.bridgeRef->ask(std::make_shared<AskP2PIsolateCommand>(findPeer("p", "ask-1"), Duration::seconds(35)),
                         Duration::seconds(40));
  settleUntil(*rig.loop, [&] { return asked.isCompleted() && rig.discovered().size() == 1; });
  ASSERT_TRUE(asked.isCompleted());
  ASSERT_FALSE(asked.hasError()) << errorText(asked.error());
  auto answer = std::dynamic_pointer_cast<const p2p_worker::PeerDiscoveredEvent>(asked.get());
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer->peerId, "answer-1");
  EXPECT_EQ(answer->messageId(), "ask-1");
  EXPECT_EQ(rig.discovered(), std::vector<std::string>{"answer-2 ask-1"});
  EXPECT_EQ(rig.bridge->pendingAskCount(), 0u);
}

TEST(P2PBridgeActorTest, AnAnswerAfterTheAsksTimeOutIsAnEventAndLaterCommandsWaitedForTheAsk) {
  BridgeRig rig(P2PRootScript{.findPeerDelay = Duration::seconds(40)});
  rig.spawn();
  // On the loop's clock the bridge gives up after 35 seconds and the asker after 40. The worker's
  // 40 second delay runs on its own clock, so its answer is still to come when both have ended.
  const DateTime askedAt = loopNow();
  Future<runtime::MessagePtr> asked =
      rig.bridgeRef->ask(std::make_shared<AskP2PIsolateCommand>(findPeer("p", "ask-2"), Duration::seconds(35)),
                         Duration::seconds(40));
  // Serves as a probe: it waits in the mailbox behind the ask, and the warning it causes shows by
  // its time when the bridge was free again.
  rig.tell(std::make_shared<SpawnP2PIsolateCommand>());
  settleUntil(*rig.loop, [&] { return asked.isCompleted(); }, Duration::seconds(60));
  ASSERT_TRUE(asked.hasError());
  // The bridge tells the asker nothing: the asker's own time-out ends it.
  EXPECT_NE(errorText(asked.error()).find("timed out after 40000ms"), std::string::npos) << errorText(asked.error());
  EXPECT_EQ(rig.bridge->pendingAskCount(), 0u);
  EXPECT_TRUE(rig.logged(
      "[P2PBridge] AskP2PIsolateCommand not handled: TimeoutException after 0:00:35.000000: P2P isolate request timeout"));
  // The command behind the ask was handled once the ask had ended.
  EXPECT_EQ(rig.timeOfLog("[P2PBridge] P2P isolate already running") - askedAt, Duration::seconds(35));
  EXPECT_TRUE(rig.discovered().empty());
  // Lets the worker's delay pass. The time-out has removed the entry for "ask-2", so the answer is
  // now an event.
  rig.loop->runUntilComplete(rig.worker->advance(Duration::seconds(40)));
  settleUntil(*rig.loop, [&] { return !rig.discovered().empty(); });
  EXPECT_EQ(rig.discovered(), std::vector<std::string>{"answer-1 ask-2"});
}

TEST(P2PBridgeActorTest, AFailedForwardDoesNotStopLaterForwards) {
  BridgeRig rig;
  // Sent before any spawn: `forward` throws, `onMessage` logs it, and the command is dropped. The
  // one "stats" awaited below answers the second command.
  rig.tell(std::make_shared<const p2p_worker::GetStatsCommand>());
  settleFor(*rig.loop, Duration::milliseconds(10));
  EXPECT_TRUE(rig.logged("[P2PBridge] GetStatsCommand not handled: Bad state: P2P isolate not ready - no SendPort available"));
  rig.spawn();
  rig.tell(std::make_shared<const p2p_worker::GetStatsCommand>());
  EXPECT_TRUE(settleUntil(*rig.loop, [&] { return rig.countStatus("stats") == 1; }));
}

TEST(P2PBridgeActorTest, AnAskWithoutTheWorkersPortFailsAtOnce) {
  BridgeRig rig;
  Future<runtime::MessagePtr> asked = rig.bridgeRef->ask(
      std::make_shared<AskP2PIsolateCommand>(findPeer("p", "ask-3"), Duration::seconds(35)), Duration::seconds(40));
  // The bridge refuses at once but tells the asker nothing, so `asked` ends by its own 40 second
  // limit; the 60 seconds leave room for that.
  settleUntil(*rig.loop, [&] { return asked.isCompleted(); }, Duration::seconds(60));
  EXPECT_TRUE(rig.logged("[P2PBridge] AskP2PIsolateCommand not handled: Bad state: P2P isolate not ready"));
  // The loop's start time: the refusal came before any virtual time had passed, not after the
  // ask's 35 seconds.
  EXPECT_EQ(rig.timeOfLog("[P2PBridge] AskP2PIsolateCommand not handled: Bad state: P2P isolate not ready"),
            DateTime::utc(2026, 1, 2, 3, 4, 5, 0));
}

TEST(P2PBridgeActorTest, ShutdownWithoutAWorkerWaitsTwoSecondsAndCleansUp) {
  BridgeRig rig;
  const DateTime start = loopNow();
  rig.tell(std::make_shared<ShutdownP2PIsolateCommand>());
  settleUntil(*rig.loop, [&] { return rig.logged("[P2PBridge] P2P isolate shutdown complete"); });
  EXPECT_TRUE(rig.logged("[P2PBridge] Shutting down P2P isolate"));
  // With no channel the shutdown map is not sent, yet the grace is still waited, so the two lines
  // are exactly 2 seconds apart.
  EXPECT_EQ(rig.timeOfLog("[P2PBridge] P2P isolate shutdown complete") - start, Duration::seconds(2));
  EXPECT_TRUE(rig.heard->messages.empty());
}

TEST(P2PBridgeActorTest, AWorkerThatEndsByItselfIsReportedOnceAndFailsTheAskWaiting) {
  BridgeRig rig;
  rig.spawn();
  // The peer "exit" makes the scripted worker end while the ask waits. `onWorkerExit` fails the
  // ask, but the asker hears nothing and ends at 40 seconds, hence the wait for both conditions.
  Future<runtime::MessagePtr> asked = rig.bridgeRef->ask(
      std::make_shared<AskP2PIsolateCommand>(findPeer("exit", "ask-4"), Duration::seconds(35)), Duration::seconds(40));
  settleUntil(*rig.loop, [&] { return asked.isCompleted() && rig.countStatus("isolate_exited") > 0; },
              Duration::seconds(60));
  // Gives a second report time to show up before the count is checked.
  settleFor(*rig.loop, Duration::seconds(1));
  EXPECT_EQ(rig.countStatus("isolate_exited"), 1u);
  EXPECT_EQ(rig.statuses().back(), "isolate_exited: P2P isolate exited unexpectedly");
  EXPECT_TRUE(rig.logged("[P2PBridge] ISOLATE EXITED unexpectedly"));
  EXPECT_TRUE(rig.logged("[P2PBridge] AskP2PIsolateCommand not handled: Bad state: P2P isolate exited unexpectedly"));
  EXPECT_FALSE(rig.bridge->hasWorker());
  EXPECT_FALSE(rig.bridge->isReady());
  EXPECT_EQ(rig.bridge->status(), "");
  // After the clean-up a spawn starts a fresh worker.
  rig.spawn();
  EXPECT_EQ(rig.workersStarted, 2);
  EXPECT_EQ(rig.countStatus("bridge_ready"), 2u);
}

// Covers both ways out. With `keepAlive` the worker is still there after the grace, and the kill
// goes unreported because the reports are closed first. Without it the worker ends during the
// grace, and `onWorkerExit` sees `shutdownRequested_` and cleans up without a status.
TEST(P2PBridgeActorTest, AWorkerEndedByTheShutdownIsNotReported) {
  struct Case {
    const char* name;
    bool keepAlive;  // the worker outlives its closed port and is killed
  };
  const Case cases[] = {{"killed after the grace", true}, {"ended by itself once asked", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made before the rig and read after the inner block, so the rig's destructor has run by the
    // time threads are counted.
    const qm::testing::ThreadWatch threads;
    {
      BridgeRig rig(P2PRootScript{.keepAlive = c.keepAlive});
      rig.spawn();
      rig.tell(std::make_shared<ShutdownP2PIsolateCommand>());
      settleUntil(*rig.loop, [&] { return rig.logged("[P2PBridge] P2P isolate shutdown complete"); });
      settleFor(*rig.loop, Duration::seconds(1));
      EXPECT_EQ(rig.countStatus("isolate_exited"), 0u);
      EXPECT_FALSE(rig.bridge->hasWorker());
      EXPECT_EQ(rig.bridge->status(), "");
    }
    EXPECT_EQ(threads.leftRunning(), std::vector<std::string>{});
  }
}

TEST(P2PBridgeActorTest, AWorkerNotYetReadyThatEndsDuringTheGraceIsReported) {
  // This worker gives no port and ends after 1 second of its own clock. The shutdown therefore
  // sends no map and leaves `shutdownRequested_` false, so an exit within the 2 second grace
  // counts as unexpected.
  BridgeRig rig(testing::silentEntry(Duration::seconds(1)));
  rig.tell(std::make_shared<SpawnP2PIsolateCommand>());
  settleUntil(*rig.loop, [&] { return rig.workersStarted == 1; });
  rig.tell(std::make_shared<ShutdownP2PIsolateCommand>());
  // Long enough for the shutdown command to be taken, and well inside its 2 seconds.
  settleFor(*rig.loop, Duration::milliseconds(100));
  rig.loop->runUntilComplete(rig.worker->advance(Duration::seconds(1)));
  settleUntil(*rig.loop, [&] { return rig.logged("[P2PBridge] P2P isolate shutdown complete"); });
  // A single status: the shutdown's own clean-up, which follows the one made at the exit, reports
  // nothing more.
  EXPECT_EQ(rig.statuses(), std::vector<std::string>{"isolate_exited: P2P isolate exited unexpectedly"});
}

TEST(P2PBridgeActorTest, AnUncaughtErrorOfTheWorkerIsReportedAndTheWorkerGoesOn) {
  BridgeRig rig;
  rig.spawn();
  // The peer "throw" makes the scripted worker throw an error that nothing there catches.
  rig.tell(std::make_shared<const p2p_worker::PingPeerCommand>(p2p_worker::PeerIdKeys{.peerId = "throw"}));
  settleUntil(*rig.loop, [&] { return rig.countStatus("isolate_error") == 1; });
  const std::vector<std::string> statuses = rig.statuses();
  const std::string& error = statuses.back();
  // The stack between the error and the closing bracket varies, so only the beginning and the last
  // character are checked.
  EXPECT_EQ(error.rfind("isolate_error: P2P isolate error: [Bad state: boom, ", 0), 0u) << error;
  EXPECT_EQ(error.back(), ']');
  // An answer now shows that the error left `ready_` and the worker's port as they were.
  rig.tell(std::make_shared<const p2p_worker::GetStatsCommand>());
  EXPECT_TRUE(settleUntil(*rig.loop, [&] { return rig.countStatus("stats") == 1; }));
  EXPECT_EQ(rig.countStatus("isolate_exited"), 0u);
}

TEST(P2PBridgeActorTest, WhatTheWorkerSendsThatIsNoCatalogueMapIsDropped) {
  // A worker that answers every map with a list and with a map of no known
  // type.
  Worker::Entry junk = [](SendPort main) {
    auto port = std::make_shared<ReceivePort>();
    // The port has to be sent first, as `spawn()` waits for it and the bridge forwards nothing
    // without it.
    main.send(port->sendPort());
    // The handler holds the port it listens on, which keeps the port alive after the entry
    // function has returned.
    port->listen([port, main](PortMessage) {
      main.send(PortMessage(Value::list({Value(1)})));
      main.send(PortMessage(Value::map({{"type", "Nope"}, {"messageId", "1_1"}})));
    });
  };
  BridgeRig rig(junk);
  rig.spawn();
  rig.tell(std::make_shared<const p2p_worker::GetStatsCommand>());
  settleUntil(*rig.loop, [&] { return rig.loggedCount("[P2PBridge] Received non-JSON message from P2P isolate: list") == 1; });
  // The map is sent right after the list, so it gets a moment to arrive. The list fails the map
  // check in `onValue`, the map fails in `fromJson`, and neither reaches the listener.
  settleFor(*rig.loop, Duration::milliseconds(10));
  EXPECT_TRUE(
      rig.logged("[P2PBridge] Error parsing message from P2P isolate: Invalid argument(s): Unknown message type: Nope"));
  EXPECT_EQ(rig.statuses(), std::vector<std::string>{"bridge_ready: P2P isolate communication channel established"});
}

TEST(P2PBridgeActorTest, StoppingTheBridgeEndsItsWorkerUnreported) {
  const qm::testing::ThreadWatch threads;
  {
    BridgeRig rig(P2PRootScript{.keepAlive = true});
    rig.spawn();
    // Stopping the actor runs `postStop`, which kills the worker without the shutdown map or the
    // grace. `keepAlive` makes sure that the kill, and not the worker itself, is what ends it.
    rig.loop->runUntilComplete(rig.system->stop(rig.bridgeRef));
    settleFor(*rig.loop, Duration::seconds(1));
    EXPECT_TRUE(rig.logged("[P2PBridge] Bridge actor stopped"));
    EXPECT_EQ(rig.countStatus("isolate_exited"), 0u);
  }
  EXPECT_EQ(threads.leftRunning(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qm::app::p2p_service
