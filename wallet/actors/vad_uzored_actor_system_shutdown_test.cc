// The root object's stop.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/bitcoin/hd_keys.h"
#include "platform/bitcoin/keys.h"
#include "platform/crypto/secret.h"
#include "wallet/actors/import_messages.h"
#include "wallet/actors/vad_uzored_actor_system_test_support.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/chain/broadcast_callbacks.h"

namespace qm::wallet::root_shutdown_tests {

using testing::RootTest;

// A token signer that is never asked: the switches only pass it on.
class RootNoSigner final : public CallbackTokenSigner {
 public:
  crypto::Bytes peerIdBytes() const override { return {}; }
  Future<crypto::Bytes> sign(crypto::Bytes) override { return makeReadyFuture(crypto::Bytes{}); }
};

class RootShutdownTest : public RootTest {
 protected:
  // An actor that answers nothing, standing in for a partner that hangs.
  runtime::ActorRefPtr silentActor(const std::string& name) {
    // The list handed to the listening actor is read by nobody here; what counts is that an ask
    // sent to it stays unanswered until the asker's limit runs out.
    return run(stopSystem().spawn(name, testing::rootListeningActor(std::make_shared<std::vector<std::string>>())));
  }
  // An actor that answers StopArcWorkMessage after `after` of loop time.
  runtime::ActorRefPtr slowArcActor(Duration after) {
    // The answer comes from a delay on the test's loop, so a busy time of 50 seconds passes only
    // as far as the test advances the clock.
    return run(stopSystem().spawn("slow-arc", [after] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [after](runtime::testing::ScriptedActor& self, runtime::MessagePtr message) -> Future<void> {
            // The sender is read before the wait, so the answer goes to whoever asked for the
            // stop, whatever the context holds by the time the delay is over.
            runtime::ActorRefPtr sender = self.context().sender();
            if (!dynamic_cast<const StopArcWorkMessage*>(testing::rootPayloadOf(message).get())) co_return;
            Future<void> waiting = delay(after);
            co_await waiting;
            if (sender) sender->tell(std::make_shared<ArcWorkStoppedMessage>());
          });
    }));
  }
  runtime::LocalActorSystem& stopSystem() {
    if (!helpers_) helpers_ = std::make_shared<runtime::LocalActorSystem>();
    return *helpers_;
  }
  void resetHelpers() {
    if (helpers_) run(helpers_->shutdown());
    helpers_.reset();
  }
  void TearDown() override { resetHelpers(); }

 private:
  std::shared_ptr<runtime::LocalActorSystem> helpers_;
};

// With no actor system and no journal, shutdown() takes its early return: it closes the streams
// directly and builds no step list. The stall stream is closed there too, but this test does not
// listen to it.
TEST_F(RootShutdownTest, ANeverInitializedObjectClosesItsThreeStreamsOnly) {
  VadUzoredActorSystem& root = newRoot();
  VadUzoredActorSystemTestPeer peer(root);
  std::vector<std::string> closed;
  auto a = root.importNotifications().listen(nullptr, nullptr, [&] { closed.push_back("import notifications"); });
  auto b = peer.liveChannelEvents().listen(nullptr, nullptr, [&] { closed.push_back("live channel events"); });
  auto c = peer.replayedChannelEvents().listen(nullptr, nullptr, [&] { closed.push_back("replayed channel events"); });
  run(root.shutdown());
  // The end of a stream is looked for once the loop has run what is pending, not straight after
  // shutdown() completes.
  idle();
  EXPECT_EQ(closed, (std::vector<std::string>{"import notifications", "live channel events",
                                              "replayed channel events"}));
  EXPECT_EQ(peer.lifecycle(), "shutDown");
  // The lifecycle is already shutDown, so this call returns at its first check; the count of three
  // below shows that no listener hears a second end.
  run(root.shutdown());  // a second call does nothing
  idle();
  EXPECT_EQ(closed.size(), 3u);
  // The stop is final even for an object that was never started: initialize() fails instead of
  // starting it late.
  EXPECT_EQ(runtime::testing::errorOf(root.initialize(rootOptions())),
            "Bad state: VadUzoredActorSystem has been shut down and cannot be re-initialized; create a new "
            "instance.");
}

TEST_F(RootShutdownTest, AfterAStartItStopsEverythingOnceAndClosesTheHostDatabase) {
  VadUzoredOptions options = rootOptions();
  // Taken before the options are moved into the root, so the database can still be examined after
  // the stop.
  std::shared_ptr<db::Database> host = options.hostDatabase;
  VadUzoredActorSystem& root = startRoot(std::move(options));
  VadUzoredActorSystemTestPeer peer(root);
  // Held by the test because the checks on the journal come after the root has stopped.
  std::shared_ptr<runtime::DbEventStore> journal = peer.journal();
  bool eventsEnded = false;
  auto listening = root.coordinatorEvents()->listen(nullptr, nullptr, [&] { eventsEnded = true; });
  run(root.shutdown());
  idle();
  EXPECT_TRUE(journal->isClosed());
  EXPECT_FALSE(host->isOpen()) << "closing the journal closes the host database";
  EXPECT_NO_THROW(host->close()) << "the worker's own close afterwards does nothing";
  EXPECT_TRUE(eventsEnded);
  // The stop leaves isReady() true after a completed start, so readiness alone does not tell a
  // caller that the actors can be reached: the reads below throw.
  EXPECT_TRUE(root.isReady());
  const std::string notInitialized = "Bad state: VadUzored actor system not initialized";
  for (const std::function<void()>& read : std::vector<std::function<void()>>{
           [&] { root.coordinator(); }, [&] { root.headerChain(); }, [&] { root.arcActor(); }}) {
    try {
      read();
      ADD_FAILURE() << "read after shutdown";
    } catch (const std::exception& e) {
      EXPECT_EQ(errorText(e), notInitialized);
    }
  }
  // These two reads do not throw after a stop: the height falls back to 0 and the events come back
  // as an empty optional.
  EXPECT_EQ(root.networkHeight(), 0);
  EXPECT_FALSE(root.coordinatorEvents().has_value());
  // Loop time stands still unless something waits on a timer, so equal readings show that the
  // second stop waited for no partner.
  const auto before = loop->now();
  run(root.shutdown());  // returns at once
  EXPECT_EQ(loop->now(), before);
  EXPECT_TRUE(logOf(VadUzoredActorSystem::kLoggerName, Level::WARNING).empty());
}

// The limits are measured in loop time. The projection ask and the ARC ask each catch their own
// timeout and log it, so a silent partner delays the stop but does not make it fail.
TEST_F(RootShutdownTest, SlowPartnersAreWaitedForWithinTheirLimits) {
  enum class Arc { real, busyFor50Seconds, silent };
  struct Case {
    const char* name;
    bool silentProjection;
    Arc arc;
    Duration expectedWait;
    std::vector<std::string> expectedWarnings;  // each a prefix
  };
  const Case cases[] = {
      {"a projection that never acknowledges costs 5 s and a warning", true, Arc::real, Duration::seconds(5),
       {"Projection shutdown ack failed: "}},
      {"an ARC actor busy for 50 s is waited for", false, Arc::busyFor50Seconds, Duration::seconds(50), {}},
      {"an ARC actor that never stops is given up after 60 s", false, Arc::silent, Duration::seconds(60),
       {"ARCActor did not stop its work in time: "}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    capture.clear();
    VadUzoredOptions options = rootOptions();
    std::shared_ptr<db::Database> host = options.hostDatabase;
    VadUzoredActorSystem& root = startRoot(std::move(options));
    VadUzoredActorSystemTestPeer peer(root);
    std::shared_ptr<runtime::DbEventStore> journal = peer.journal();
    runtime::ActorRefPtr realProjection = peer.walletProjection();
    if (c.silentProjection) peer.setWalletProjection(silentActor("silent-projection"));
    if (c.arc == Arc::busyFor50Seconds) peer.setArcActor(slowArcActor(Duration::seconds(50)));
    if (c.arc == Arc::silent) peer.setArcActor(silentActor("silent-arc"));
    const auto before = loop->now();
    // Not run to its end at once: the stop hangs on a timer, and the clock has to be moved by hand
    // below.
    Future<void> stopping = root.shutdown();
    idle();
    // Steps of one second make the measured wait exact, and 70 of them leave room beyond the
    // longest expected wait of 60. A stop that hangs for good ends the loop and fails the
    // assertion after it.
    for (int i = 0; i < 70 && !stopping.isCompleted(); ++i) advance(Duration::seconds(1));
    ASSERT_TRUE(stopping.isCompleted());
    // Rethrows if the stop failed, so this also checks that a timed-out partner is not counted as
    // a failure.
    run(stopping);
    EXPECT_EQ(loop->now() - before, c.expectedWait);
    std::vector<std::string> warnings = logOf(VadUzoredActorSystem::kLoggerName, Level::WARNING);
    // An assertion, not an expectation, because the loop below indexes the expected list by the
    // number of warnings found.
    ASSERT_EQ(warnings.size(), c.expectedWarnings.size());
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      // A search that may start only at position 0 returns 0 just when the warning begins with the
      // expected text; the rest of the message is left open.
      EXPECT_EQ(warnings[i].rfind(c.expectedWarnings[i], 0), 0u) << warnings[i];
    }
    // The rest still stops: the real projection, the actor system, the journal.
    EXPECT_FALSE(realProjection->isAlive());
    EXPECT_TRUE(journal->isClosed());
    EXPECT_FALSE(host->isOpen());
    resetHelpers();
  }
}

// A step of the stop that fails leaves none of the later ones out: every
// step runs, the failure is logged, and the stop fails with it once all is
// stopped, so no projection's listener and no actor outlives the object
// (the sanitizer's build fails the test on a use after free once it is gone).
TEST_F(RootShutdownTest, AStepThatFailsLeavesNoLaterStepOut) {
  // The names and their order must match stopSteps(); a step added, renamed or moved there has to
  // be changed here as well.
  const std::vector<std::string> allSteps = {"imports",       "header back-fill", "node peers", "projections",
                                             "ARC work",      "announcements",    "actors",     "journal",
                                             "subscriptions", "streams"};
  struct Case {
    std::string failing;
    bool othersActorSystem;
  };
  // Ten cases fail one step each with an actor system of the root's own, and two more run in a
  // shared one, which takes the other branch of stopActors().
  std::vector<Case> cases;
  for (const std::string& step : allSteps) cases.push_back({step, false});
  // Someone else's actor system outlives the object: the actors the object
  // spawned into it must be stopped all the same.
  cases.push_back({"imports", true});
  cases.push_back({"projections", true});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failing + (c.othersActorSystem ? " (someone else's actor system)" : ""));
    capture.clear();
    VadUzoredOptions options = rootOptions();
    std::shared_ptr<db::Database> host = options.hostDatabase;
    std::shared_ptr<runtime::LocalActorSystem> shared;
    if (c.othersActorSystem) {
      shared = std::make_shared<runtime::LocalActorSystem>();
      options.actorSystem = shared;
      // The import actor announces through this object.
      options.blockchainDataSource = std::make_shared<testing::RootIdleExplorer>();
    }
    // Owned by the test itself, so that it can be destroyed in the middle of the case and what is
    // left running can be observed.
    auto root = std::make_unique<VadUzoredActorSystem>();
    run(root->initialize(std::move(options)));
    VadUzoredActorSystemTestPeer peer(*root);
    std::shared_ptr<runtime::DbEventStore> journal = peer.journal();
    const runtime::ActorRefPtr projection = peer.walletProjection();
    const runtime::ActorRefPtr manager = peer.walletManager();
    // Null when the options carry no block explorer, since spawnActors() makes the import actor
    // only with one; the later check on it covers that case.
    const runtime::ActorRefPtr importer = peer.importActor();
    std::vector<std::string> closed;
    auto events = root->coordinatorEvents()->listen(nullptr, nullptr, [&] { closed.push_back("coordinator events"); });
    auto imports =
        root->importNotifications().listen(nullptr, nullptr, [&] { closed.push_back("import notifications"); });
    std::vector<std::string> begun;
    // The fault takes the place of the failing step's own work: with "streams" failing, for
    // example, the import notifications are expected to stay open. That is why the checks below
    // leave out what the failing step would have stopped.
    peer.onStopStep([&begun, failing = c.failing](const std::string& step) {
      begun.push_back(step);
      if (step == failing) throw StateError("injected fault in " + step);
    });

    Future<void> stopping = root->shutdown();
    // Waits for completion without taking the result, because the stop is expected to end in an
    // error, which is read just after.
    loop->runUntil([&] { return stopping.isCompleted(); });
    idle();
    EXPECT_EQ(runtime::testing::errorOf(stopping), "Bad state: injected fault in " + c.failing)
        << "the first failure is the stop's";
    EXPECT_EQ(begun, allSteps) << "every step runs";
    EXPECT_EQ(logOf(VadUzoredActorSystem::kLoggerName, Level::WARNING),
              std::vector<std::string>{"Shutdown step " + c.failing + " failed: Bad state: injected fault in " +
                                       c.failing + "; the shutdown goes on"});
    // A failed "projections" step still passes here, because the later "actors" step stops the
    // projection actors as well. Only a failed "actors" step leaves them alive.
    if (c.failing != "actors") {
      EXPECT_FALSE(projection->isAlive());
      EXPECT_FALSE(manager->isAlive());
    }
    if (c.failing != "journal") {
      EXPECT_TRUE(journal->isClosed());
      EXPECT_FALSE(host->isOpen());
    }
    // The coordinator's events end with its actor, the import notifications
    // with this object's streams.
    std::vector<std::string> expectedClosed;
    // The order follows the steps: "actors" runs before "streams", so the coordinator's events end
    // first when both ran.
    if (c.failing != "actors") expectedClosed.push_back("coordinator events");
    if (c.failing != "streams") expectedClosed.push_back("import notifications");
    EXPECT_EQ(closed, expectedClosed);
    EXPECT_EQ(peer.lifecycle(), "shutDown");
    run(root->shutdown());  // a second call does nothing, and fails no more
    // Freed before the message below is sent, so an import actor still alive would call back into
    // memory that is gone.
    root.reset();
    if (importer) {
      // An import asked of the stopped actor once the object is gone: it
      // would announce through what was freed.
      const bsv::ExtendedPrivateKey account =
          bsv::ExtendedPrivateKey::fromSeed(std::vector<std::uint8_t>(32, 0x5e), bsv::Network::testnet);
      // The key is well formed, so a live actor would have a real import to work on; the wallet id
      // doubles as the marker searched for in the log.
      importer->tell(ImportWalletMessage::of(WifImport{
          .walletId = "after-the-stop",
          .walletName = "After",
          .wif = host::secretText(bsv::toWif(account.derivePath("m/7").privateKey(), bsv::Network::testnet, true)),
          .networkType = "test"}));
    }
    settle();
    EXPECT_FALSE(capture.contains("after-the-stop")) << "no actor of the object is left to take it";
    // Puts away what the failing step left open, as in the "journal" case, before the next round.
    // The shared actor system is not the root's to stop, so the test shuts it down.
    if (journal && !journal->isClosed()) run(journal->close());
    if (host->isOpen()) host->close();
    if (shared) run(shared->shutdown());
  }
}

// The ARC actor's switches and status envelopes, seen by a stand-in: each
// wallet's net, an envelope copy, the 120-second limit.
TEST_F(RootShutdownTest, BroadcastStatusEnvelopesAndCallbackSwitchesReachTheArcActorWithTheWalletsNet) {
  struct Case {
    const char* network;
    const char* net;
  };
  // Four spellings give two nets: regtest counts as test, and " MainNet " shows that blanks and
  // letter case do not matter.
  const Case cases[] = {{"regtest", "test"}, {"test", "test"}, {"main", "main"}, {" MainNet ", "main"}};
  int row = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.network);
    // A database name of its own for each row, so that no row opens the wallet of the one before.
    walletDbName = "wallet-net-" + std::to_string(++row);
    auto heard = std::make_shared<std::vector<std::string>>();
    auto answer = std::make_shared<bool>(true);
    runtime::ActorRefPtr arc = run(stopSystem().spawn("arc-" + std::to_string(row), [heard, answer] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [heard, answer](runtime::testing::ScriptedActor& self, runtime::MessagePtr message) {
            runtime::MessagePtr payload = testing::rootPayloadOf(message);
            // Notes the net and the envelope's size, so an envelope of three bytes on a test
            // network is heard as "apply test 3".
            if (auto* apply = dynamic_cast<const ApplyBroadcastStatusMessage*>(payload.get())) {
              heard->push_back("apply " + apply->net + " " + std::to_string(apply->envelope.size()));
              if (*answer && self.context().sender()) {
                self.context().sender()->tell(std::make_shared<BroadcastStatusAppliedMessage>(true, 2, 1));
              }
            } else if (auto* set = dynamic_cast<const SetBroadcastCallbacksMessage*>(payload.get())) {
              // Switching off is the same message without a config, which is why the pointer is
              // tested before its net is read.
              heard->push_back(set->config ? "callbacks on " + set->config->net() : "callbacks off");
            }
            return makeReadyFuture();
          });
    }));
    VadUzoredOptions options = rootOptions();
    options.networkName = c.network;
    VadUzoredActorSystem& root = startRoot(std::move(options));
    VadUzoredActorSystemTestPeer(root).setArcActor(arc);

    bsv::Bytes envelope{1, 2, 3};
    Future<std::shared_ptr<const BroadcastStatusAppliedMessage>> applying = root.applyBroadcastStatusEnvelope(envelope);
    envelope.push_back(4);  // the message holds its own copy
    auto applied = run(applying);
    EXPECT_TRUE(applied->accepted);
    EXPECT_EQ(applied->applied, 2);

    BroadcastCallbackConfig config("QmYyQSo1c1Ym7orWxLYvCrM2EmxFTANf8wXmmE7DWjhx5N", std::string(64, 'a'),
                                   "https://bridge.example/callback", "folder", c.net);
    root.enableBroadcastCallbacks(config, std::make_shared<RootNoSigner>());
    root.disableBroadcastCallbacks();
    idle();
    // One list for all three messages also fixes their order: the envelope, then on, then off.
    EXPECT_EQ(*heard, (std::vector<std::string>{std::string("apply ") + c.net + " 3",
                                                std::string("callbacks on ") + c.net, "callbacks off"}));

    // Unanswered, the envelope's ask gives up after 120 seconds.
    *answer = false;
    Future<std::shared_ptr<const BroadcastStatusAppliedMessage>> unanswered =
        root.applyBroadcastStatusEnvelope(bsv::Bytes{9});
    // Still open at 119 seconds and ended at 120, which pins the limit to the second from both
    // sides.
    advance(Duration::seconds(119));
    EXPECT_FALSE(unanswered.isCompleted());
    advance(Duration::seconds(1));
    ASSERT_TRUE(unanswered.isCompleted());
    EXPECT_TRUE(unanswered.hasError());
    run(root.shutdown());
  }
}

}  // namespace qm::wallet::root_shutdown_tests
