// The root object's stop.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "wallet/actors/vad_uzored_actor_system_test_support.h"
#include "wallet/chain/arc_messages.h"

namespace qm::wallet::root_shutdown_tests {

using testing::RootTest;

class RootShutdownTest : public RootTest {
 protected:
  // An actor that answers nothing, standing in for a partner that hangs.
  runtime::ActorRefPtr silentActor(const std::string& name) {
    return run(stopSystem().spawn(name, testing::rootListeningActor(std::make_shared<std::vector<std::string>>())));
  }
  // An actor that answers StopArcWorkMessage after `after` of loop time.
  runtime::ActorRefPtr slowArcActor(Duration after) {
    return run(stopSystem().spawn("slow-arc", [after] {
      return std::make_shared<runtime::testing::ScriptedActor>(
          [after](runtime::testing::ScriptedActor& self, runtime::MessagePtr message) -> Future<void> {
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

TEST_F(RootShutdownTest, ANeverInitializedObjectClosesItsThreeStreamsOnly) {
  VadUzoredActorSystem& root = newRoot();
  VadUzoredActorSystemTestPeer peer(root);
  std::vector<std::string> closed;
  auto a = root.importNotifications().listen(nullptr, nullptr, [&] { closed.push_back("import notifications"); });
  auto b = peer.liveChannelEvents().listen(nullptr, nullptr, [&] { closed.push_back("live channel events"); });
  auto c = peer.replayedChannelEvents().listen(nullptr, nullptr, [&] { closed.push_back("replayed channel events"); });
  run(root.shutdown());
  idle();
  EXPECT_EQ(closed, (std::vector<std::string>{"import notifications", "live channel events",
                                              "replayed channel events"}));
  EXPECT_EQ(peer.lifecycle(), "shutDown");
  run(root.shutdown());  // a second call does nothing
  idle();
  EXPECT_EQ(closed.size(), 3u);
  EXPECT_EQ(runtime::testing::errorOf(root.initialize(rootOptions())),
            "Bad state: VadUzoredActorSystem has been shut down and cannot be re-initialized; create a new "
            "instance.");
}

TEST_F(RootShutdownTest, AfterAStartItStopsEverythingOnceAndClosesTheHostDatabase) {
  VadUzoredOptions options = rootOptions();
  std::shared_ptr<db::Database> host = options.hostDatabase;
  VadUzoredActorSystem& root = startRoot(std::move(options));
  VadUzoredActorSystemTestPeer peer(root);
  std::shared_ptr<runtime::DbEventStore> journal = peer.journal();
  bool eventsEnded = false;
  auto listening = root.coordinatorEvents()->listen(nullptr, nullptr, [&] { eventsEnded = true; });
  run(root.shutdown());
  idle();
  EXPECT_TRUE(journal->isClosed());
  EXPECT_FALSE(host->isOpen()) << "closing the journal closes the host database";
  EXPECT_NO_THROW(host->close()) << "the worker's own close afterwards does nothing";
  EXPECT_TRUE(eventsEnded);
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
  EXPECT_EQ(root.networkHeight(), 0);
  EXPECT_FALSE(root.coordinatorEvents().has_value());
  const auto before = loop->now();
  run(root.shutdown());  // returns at once
  EXPECT_EQ(loop->now(), before);
  EXPECT_TRUE(logOf(VadUzoredActorSystem::kLoggerName, Level::WARNING).empty());
}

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
    Future<void> stopping = root.shutdown();
    idle();
    for (int i = 0; i < 70 && !stopping.isCompleted(); ++i) advance(Duration::seconds(1));
    ASSERT_TRUE(stopping.isCompleted());
    run(stopping);
    EXPECT_EQ(loop->now() - before, c.expectedWait);
    std::vector<std::string> warnings = logOf(VadUzoredActorSystem::kLoggerName, Level::WARNING);
    ASSERT_EQ(warnings.size(), c.expectedWarnings.size());
    for (std::size_t i = 0; i < warnings.size(); ++i) {
      EXPECT_EQ(warnings[i].rfind(c.expectedWarnings[i], 0), 0u) << warnings[i];
    }
    // The rest still stops: the real projection, the actor system, the journal.
    EXPECT_FALSE(realProjection->isAlive());
    EXPECT_TRUE(journal->isClosed());
    EXPECT_FALSE(host->isOpen());
    resetHelpers();
  }
}

}  // namespace qm::wallet::root_shutdown_tests
