#include "app/p2p_worker/p2p_coordinator_actor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/p2p_worker/p2p_worker_test_support.h"
#include "platform/p2p/key_pair.h"
#include "platform/p2p/p2p_errors.h"

namespace qm::app::p2p_worker {
namespace {

using testing::Replies;
using testing::StandInActor;
using testing::WorkerWorld;

// The lambda keeps its own copy of the parts and hands the constructor a copy per call, so the
// factory stays usable after this function returns. Spawning is asynchronous, so the loop runs
// until the reference is ready.
std::shared_ptr<runtime::LocalActorRef> spawnCoordinator(WorkerWorld& world, P2PCoordinatorParts parts) {
  auto factory = [parts = std::move(parts)] { return std::make_shared<P2PCoordinatorActor>(parts); };
  return world.loop->runUntilComplete(world.system->spawn("p2p-coordinator", factory));
}

// Runs whatever is ready after the message but does not wait out a pending time-out. A command
// that asks a silent actor is therefore still open when this returns, and the caller has to
// advance the loop to end it.
void tell(WorkerWorld& world, const std::shared_ptr<runtime::LocalActorRef>& coordinator, runtime::MessagePtr message) {
  coordinator->tell(std::move(message));
  world.loop->runUntilIdle();
}

// Every service switched on, two relay servers.
InitializeP2PKeys coordinatorKeys() {
  // The relay settings are left as the shared test keys give them; the two switches are set here
  // so that a test can turn one off and know that the other is on.
  InitializeP2PKeys keys = testing::testInitializeKeys();
  keys.config.enableDHT = true;
  keys.config.enablePubSub = true;
  return keys;
}

// The default argument is evaluated anew at each call, so two initialise messages never share a
// key set, and the keys are moved into the message.
runtime::MessagePtr initialize(InitializeP2PKeys keys = coordinatorKeys()) {
  return std::make_shared<InitializeP2PMessage>(std::move(keys));
}

// The coordinator's own log lines, in order.
std::vector<std::string> coordinatorLines(const WorkerWorld& world) {
  std::vector<std::string> out;
  for (const std::string& m : world.logs.messages()) {
    // Lines without the prefix, such as those other loggers write, are left out, so whole-list
    // comparisons depend on the coordinator's lines alone.
    if (m.starts_with("[P2PCoordinator] ")) out.push_back(m);
  }
  return out;
}

// Derives the peer id straight from the seed, independently of the coordinator, so a host built
// from another identity would not match it.
std::string peerIdOfTestSeed() { return p2p::KeyPair::fromSeed(testing::testSeed().view()).peerId().toText(); }

// Walks one coordinator through the full cycle. Each tell drains the loop before the next, so the
// four reports have the fixed places 0 to 3, which the checks below index.
TEST(P2PCoordinatorLifecycle, InitialiseStartStopAndStatisticsInOrder) {
  WorkerWorld world;
  std::vector<WalletAnswerRouter> routers;
  auto coordinator = spawnCoordinator(world, testing::standInParts(world, &routers));
  tell(world, coordinator, initialize());
  tell(world, coordinator, std::make_shared<StartP2PMessage>());
  tell(world, coordinator, std::make_shared<StopP2PMessage>());
  tell(world, coordinator, std::make_shared<GetStatsCommand>());

  // Asserted rather than expected, because the later lines read reports by position and would run
  // past the end if one were missing.
  ASSERT_EQ(world.statuses(),
            (std::vector<std::string>{"initialized: P2P system initialized successfully", "started: P2P services started",
                                      "stopped: P2P services stopped", "stats: P2P statistics"}));
  EXPECT_EQ(Value(*world.status(0)->data), Value::map({{"userId", "02ab"}, {"peerId", peerIdOfTestSeed()}}));
  // A missing entry becomes a null value here, so the list check that follows fails cleanly
  // instead of a null pointer being dereferenced.
  const Value addresses = (*world.status(1)->data).find("addresses") ? *(*world.status(1)->data).find("addresses")
                                                                      : Value();
  ASSERT_TRUE(addresses.isList());
  ASSERT_EQ(addresses.size(), 1u);
  EXPECT_TRUE(addresses.at(0).asText().starts_with("/memory/")) << addresses.toString();
  // The stopped report carries no data map at all, unlike the other three.
  EXPECT_FALSE(world.status(2)->data);
  // The statistics are read after the stop: "started" has gone back to false, while the actors and
  // protocols are still counted, since a stop leaves them in place.
  EXPECT_EQ(Value(*world.status(3)->data),
            Value::map({{"initialized", true},
                        {"started", false},
                        {"userId", "02ab"},
                        {"actors", Value::map({{"network", true}, {"dht", true}, {"message", true}})},
                        {"protocols", Value::map({{"ping", true}, {"payment", true}})}}));
  // Every report has an id of its own.
  EXPECT_NE(world.sent[0]->messageId(), world.sent[1]->messageId());

  // One command for each phase: create on initialise, start on start, stop on stop. The statistics
  // request asks the DHT actor nothing.
  EXPECT_EQ(world.told->classes("dht-actor"),
            (std::vector<std::string>{"CreateDHTCommand", "StartDHTCommand", "StopDHTCommand"}));
  // GetPubSubCommand sits between create and start because the relay set-up fetches the service
  // while the coordinator is still initialising.
  EXPECT_EQ(world.told->classes("message-actor"),
            (std::vector<std::string>{"CreatePubSubCommand", "GetPubSubCommand", "StartPubSubCommand",
                                      "StopPubSubCommand"}));
  // The relay client is created, started and handed out during initialise alone; neither the
  // coordinator's start nor its stop sends this actor anything.
  EXPECT_EQ(world.told->classes("bellwake-actor"),
            (std::vector<std::string>{"CreateBellwakeClientCommand", "StartBellwakeClientCommand", "GetSFClientCommand"}));
  EXPECT_EQ(routers.size(), 1u);

  const std::string peerId = peerIdOfTestSeed();
  // This list fixes the order of the steps as well as the texts. The DHT actor comes before the
  // network actor, whose factory takes its reference, and the relay steps come after
  // publish-subscribe, whose service they ask for. The statistics request adds just its receipt
  // line at the end.
  const std::vector<std::string> expected = {
      "[P2PCoordinator] Coordinator actor started in P2P isolate (router/supervisor)",
      "[P2PCoordinator] 📨 Received message in isolate: InitializeP2PMessage",
      "[P2PCoordinator] 🚀 Initializing P2P system...",
      "[P2PCoordinator] 🔑 Generating keypair from seed...",
      "[P2PCoordinator] 🎭 Spawning DHTActor...",
      "[P2PCoordinator] 🎭 Spawning NetworkActor...",
      "[P2PCoordinator] 🏗️  Requesting NetworkActor to create Host...",
      "[P2PCoordinator] ✅ Host created with peer ID: " + peerId,
      "[P2PCoordinator] 🌐 Requesting DHTActor to create DHT...",
      "[P2PCoordinator] ✅ DHT created",
      "[P2PCoordinator] 🎭 Spawning MessageActor...",
      "[P2PCoordinator] 💬 Requesting MessageActor to create PubSub...",
      "[P2PCoordinator] ✅ PubSub created",
      "[P2PCoordinator] 🎭 Spawning BellwakeActor...",
      "[P2PCoordinator] 📮 Getting PubSub for Bellwake...",
      "[P2PCoordinator] ✅ PubSub retrieved for Bellwake: NULL",
      "[P2PCoordinator] ⚠️ PubSub is null - presence tracking will be disabled",
      "[P2PCoordinator] 📬 Creating Bellwake client...",
      "[P2PCoordinator] ✅ Bellwake client created",
      "[P2PCoordinator] 🚀 Starting Bellwake client...",
      "[P2PCoordinator] ✅ Bellwake client started",
      "[P2PCoordinator] 🏊 Spawning document fetch pool (4 workers)...",
      "[P2PCoordinator] ✅ Document fetch pool spawned",
      "[P2PCoordinator] ✅ Initialization complete",
      "[P2PCoordinator] 📨 Received message in isolate: StartP2PMessage",
      "[P2PCoordinator] 🚀 Starting all P2P services...",
      "[P2PCoordinator] 📡 Starting NetworkActor...",
      "[P2PCoordinator] ✅ Host started with 1 addresses",
      "[P2PCoordinator] 🌐 Starting DHTActor...",
      "[P2PCoordinator] ✅ DHT started and bootstrapped",
      "[P2PCoordinator] 💬 Starting MessageActor...",
      "[P2PCoordinator] ✅ PubSub started",
      "[P2PCoordinator] 📋 Registering protocol handlers...",
      "[P2PCoordinator]   ping (ID: 0)",
      "[P2PCoordinator]   payment (ID: 1)",
      "[P2PCoordinator]   channel (ID: 2)",
      "[P2PCoordinator]   token_transfer (ID: 3)",
      "[P2PCoordinator]   token_stamp (ID: 4)",
      "[P2PCoordinator]   Registered /tollamere/ping/1.0.0",
      "[P2PCoordinator]   Registered /tollamere/payment/1.0.0",
      "[P2PCoordinator]   Registered /tollamere/payment-channel/1.0.0",
      "[P2PCoordinator]   Registered /tollamere/token-transfer/1.0.0",
      "[P2PCoordinator]   Registered /tollamere/token-stamp/1.0.0",
      "[P2PCoordinator] ✅ Protocol handlers registered",
      "[P2PCoordinator] ✅ All services started successfully",
      "[P2PCoordinator] 📨 Received message in isolate: StopP2PMessage",
      "[P2PCoordinator] 🛑 Stopping all P2P services...",
      "[P2PCoordinator] 💬 Stopping MessageActor...",
      "[P2PCoordinator] ✅ PubSub stopped",
      "[P2PCoordinator] 🌐 Stopping DHTActor...",
      "[P2PCoordinator] ✅ DHT stopped",
      "[P2PCoordinator] 📡 Stopping NetworkActor...",
      "[P2PCoordinator] ✅ Host stopped",
      "[P2PCoordinator] ✅ All services stopped",
      "[P2PCoordinator] 📨 Received message in isolate: GetStatsCommand",
  };
  // Comparing the whole list means that an added, missing or reordered coordinator line fails the
  // test, so a change to any log text has to be made here too.
  EXPECT_EQ(coordinatorLines(world), expected);
  // The relay client was made with the relay settings and the seed.
  const auto& relayTold = world.told->byActor["bellwake-actor"];
  // The first message the relay actor received must be the create command; the cast gives null for
  // another class, and the assertion then ends the test before the pointer is used.
  const auto* create = dynamic_cast<const internal::CreateBellwakeClientCommand*>(relayTold.at(0).get());
  ASSERT_NE(create, nullptr);
  EXPECT_TRUE(create->identitySeed == testing::testSeed());
  EXPECT_EQ(create->servers.size(), 2u);
  EXPECT_EQ(create->retrievalInterval, Duration::seconds(90));
  EXPECT_TRUE(create->autoRetrieval);
  EXPECT_FALSE(create->pubSub);
}

// Runs short command sequences that arrive too early or too often. The reports must match exactly,
// while the log lines need only appear somewhere.
TEST(P2PCoordinatorLifecycle, RepeatedAndEarlyCommandsReportAsTheyShould) {
  struct Case {
    const char* name;
    // Holds makers rather than messages, so a command listed twice in one case is sent as two
    // separate objects.
    std::vector<std::function<runtime::MessagePtr()>> commands;
    std::vector<std::string> statuses;
    std::vector<std::string> logged;
  };
  auto start = [] { return std::make_shared<StartP2PMessage>(); };
  auto stop = [] { return std::make_shared<StopP2PMessage>(); };
  auto init = [] { return initialize(); };
  // A start before initialise gives a single report, the "Error handling" one, unlike a start that
  // fails in one of its steps and is reported twice. A repeated initialise or start, and a stop
  // with nothing started, give no report and only log a warning line. The last case shows that a
  // stopped coordinator can start again without a second initialise.
  const Case cases[] = {
      {"a second initialise only logs",
       {init, init},
       {"initialized: P2P system initialized successfully"},
       {"[P2PCoordinator] ⚠️  Already initialized"}},
      {"start before initialise",
       {start},
       {"error: Error handling StartP2PMessage: Bad state: Cannot start - not initialized"},
       {"[P2PCoordinator] ❌ Error handling message: Bad state: Cannot start - not initialized"}},
      {"stop before start", {init, stop}, {"initialized: P2P system initialized successfully"},
       {"[P2PCoordinator] ⚠️  Not started"}},
      {"stop before initialise", {stop}, {}, {"[P2PCoordinator] ⚠️  Not started"}},
      {"a second stop after one",
       {init, start, stop, stop},
       {"initialized: P2P system initialized successfully", "started: P2P services started",
        "stopped: P2P services stopped"},
       {"[P2PCoordinator] ⚠️  Not started"}},
      {"a second start only logs",
       {init, start, start},
       {"initialized: P2P system initialized successfully", "started: P2P services started"},
       {"[P2PCoordinator] ⚠️  Already started"}},
      {"start again after a stop",
       {init, start, stop, start},
       {"initialized: P2P system initialized successfully", "started: P2P services started",
        "stopped: P2P services stopped", "started: P2P services started"},
       {}},
  };
  // A fresh world per case keeps reports, logs and actor names from one sequence out of the next.
  for (const Case& c : cases) {
    WorkerWorld world;
    auto coordinator = spawnCoordinator(world, testing::standInParts(world));
    for (const auto& command : c.commands) tell(world, coordinator, command());
    EXPECT_EQ(world.statuses(), c.statuses) << c.name;
    for (const std::string& line : c.logged) EXPECT_TRUE(world.logged(line)) << c.name << ": " << line;
  }
}

// Shows both halves of a failed initialise: the double report, and the actors that stay behind and
// block a second attempt in the same worker.
TEST(P2PCoordinatorLifecycle, AFailedInitialiseIsReportedTwiceAndAnotherFailsOnTheNameInUse) {
  WorkerWorld world;
  P2PCoordinatorParts parts = testing::standInParts(world);
  const auto told = world.told;
  // Replaces just the network actor, so the DHT actor is spawned normally before the failure. The
  // table answers the create command and nothing else.
  parts.networkActor = [told](SendToMain, runtime::ActorRefPtr) {
    Replies replies{{"CreateHostCommand", [] {
                       // The answer carries no host, a false success flag and a reason; the
                       // coordinator puts "Exception: Failed to create Host: " in front of that
                       // reason.
                       return std::make_shared<internal::HostCreatedResponse>(nullptr, "", false, "no listener");
                     }}};
    return std::make_shared<StandInActor>("network-actor", replies, told);
  };
  auto coordinator = spawnCoordinator(world, parts);
  tell(world, coordinator, initialize());
  const std::string refused = "Exception: Failed to create Host: no listener";
  // The same error text appears under two headings, first from the initialise handler and then
  // from the general message handling that the error goes on to reach.
  EXPECT_EQ(world.statuses(), (std::vector<std::string>{"error: Initialization failed: " + refused,
                                                        "error: Error handling InitializeP2PMessage: " + refused}));
  EXPECT_TRUE(world.logged("[P2PCoordinator] ❌ Initialization failed: " + refused));

  // Emptied so that the second attempt's reports are compared on their own.
  world.sent.clear();
  tell(world, coordinator, initialize());
  // The DHT actor is the first one spawned, so its name is the first found in use; the attempt
  // ends there and never reaches the network actor.
  const std::string duplicate = "Invalid argument(s): Actor with id dht-actor already exists";
  EXPECT_EQ(world.statuses(), (std::vector<std::string>{"error: Initialization failed: " + duplicate,
                                                        "error: Error handling InitializeP2PMessage: " + duplicate}));
  // Still new: a start is refused, and the statistics show what was spawned.
  world.sent.clear();
  // The user id is already set although initialise failed, so it is stored before the host is
  // created. The message actor is missing because its spawn comes after the host, and the
  // protocols are missing because they are made on start.
  tell(world, coordinator, std::make_shared<GetStatsCommand>());
  EXPECT_EQ(Value(*world.status(0)->data),
            Value::map({{"initialized", false},
                        {"started", false},
                        {"userId", "02ab"},
                        {"actors", Value::map({{"network", true}, {"dht", true}, {"message", false}})},
                        {"protocols", Value::map({{"ping", false}, {"payment", false}})}}));
}

TEST(P2PCoordinatorLifecycle, ASeedThatMakesNoKeyFailsBeforeAnythingIsSpawned) {
  WorkerWorld world;
  auto coordinator = spawnCoordinator(world, testing::standInParts(world));
  InitializeP2PKeys keys = coordinatorKeys();
  // A seed of 16 bytes is refused when the key pair is derived, which is the first step of
  // initialise.
  keys.identitySeed = crypto::SecretBytes(crypto::Bytes(16, 0x5a));
  tell(world, coordinator, initialize(std::move(keys)));
  const std::vector<std::string> statuses = world.statuses();
  ASSERT_EQ(statuses.size(), 2u);
  // Just the beginning is compared, because the rest of the text belongs to the key code and not
  // to the coordinator.
  EXPECT_TRUE(statuses[0].starts_with("error: Initialization failed: Invalid argument")) << statuses[0];
  EXPECT_TRUE(statuses[1].starts_with("error: Error handling InitializeP2PMessage: Invalid argument")) << statuses[1];
  EXPECT_TRUE(world.told->byActor.empty());
  // Nothing was spawned, so a good seed initialises after it.
  world.sent.clear();
  // Had the failed attempt spawned the DHT actor, this one would end with the name-in-use error of
  // the test before; its success shows that no name was taken.
  tell(world, coordinator, initialize());
  EXPECT_EQ(world.statuses(), (std::vector<std::string>{"initialized: P2P system initialized successfully"}));
}

TEST(P2PCoordinatorLifecycle, ANetworkActorThatNeverAnswersFailsAfterThirtySeconds) {
  WorkerWorld world;
  P2PCoordinatorParts parts = testing::standInParts(world);
  const auto told = world.told;
  // An empty reply table gives an actor that receives the create command and never answers, so the
  // coordinator's ask can end only by its time-out.
  parts.networkActor = [told](SendToMain, runtime::ActorRefPtr) {
    return std::make_shared<StandInActor>("network-actor", Replies{}, told);
  };
  auto coordinator = spawnCoordinator(world, parts);
  tell(world, coordinator, initialize());
  // Steps to both sides of kCreateTimeout: after 29,999 ms nothing may have been reported, and 1
  // ms more makes the full 30,000 ms and ends the ask.
  world.loop->advance(Duration::milliseconds(29'999));
  EXPECT_TRUE(world.statuses().empty());
  world.loop->advance(Duration::milliseconds(1));
  // The limit appears twice in this text, as 0:00:30.000000 and as 30000ms, so a change to
  // kCreateTimeout changes both.
  const std::string timedOut =
      "TimeoutException after 0:00:30.000000: Ask request to actor network-actor timed out after 30000ms (attempt 1)";
  EXPECT_EQ(world.statuses(), (std::vector<std::string>{"error: Initialization failed: " + timedOut,
                                                        "error: Error handling InitializeP2PMessage: " + timedOut}));
}

// A service that does not answer its stop leaves none of the later ones
// running: the host still stops, the failure is reported once, and the
// side stays started, so a later stop runs every step again.
TEST(P2PCoordinatorLifecycle, AStopThatTimesOutStillStopsTheLaterServicesAndTheHost) {
  struct Case {
    const char* silent;
    const char* stopCommand;
    // The coordinator's lines of one stop.
    std::vector<std::string> lines;
  };
  // In each case the failure line stands where the silent service's "stopped" line would be, and
  // the steps after it still log normally. The closing "All services stopped" line is absent
  // because a step failed.
  const Case cases[] = {
      {"message-actor",
       "StopPubSubCommand",
       {"[P2PCoordinator] 🛑 Stopping all P2P services...", "[P2PCoordinator] 💬 Stopping MessageActor...",
        "[P2PCoordinator] ❌ Stop failed: TimeoutException after 0:00:10.000000: Ask request to actor message-actor "
        "timed out after 10000ms (attempt 1)",
        "[P2PCoordinator] 🌐 Stopping DHTActor...", "[P2PCoordinator] ✅ DHT stopped",
        "[P2PCoordinator] 📡 Stopping NetworkActor...", "[P2PCoordinator] ✅ Host stopped"}},
      {"dht-actor",
       "StopDHTCommand",
       {"[P2PCoordinator] 🛑 Stopping all P2P services...", "[P2PCoordinator] 💬 Stopping MessageActor...",
        "[P2PCoordinator] ✅ PubSub stopped", "[P2PCoordinator] 🌐 Stopping DHTActor...",
        "[P2PCoordinator] ❌ Stop failed: TimeoutException after 0:00:10.000000: Ask request to actor dht-actor "
        "timed out after 10000ms (attempt 1)",
        "[P2PCoordinator] 📡 Stopping NetworkActor...", "[P2PCoordinator] ✅ Host stopped"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.silent);
    WorkerWorld world;
    P2PCoordinatorParts parts = testing::standInParts(world);
    const auto told = world.told;
    const std::string silent = c.silent;
    // Starts from the full reply table and removes one answer, so initialise and start succeed and
    // only the stop of this actor hangs.
    Replies replies = silent == "dht-actor" ? testing::dhtReplies() : testing::messageReplies();
    replies.erase(c.stopCommand);
    // The DHT and message factories have the same signature, so one lambda serves whichever of
    // them is replaced below.
    const auto make = [told, silent, replies](SendToMain) { return std::make_shared<StandInActor>(silent, replies, told); };
    if (silent == "dht-actor") parts.dhtActor = make;
    else parts.messageActor = make;
    auto coordinator = spawnCoordinator(world, parts);
    tell(world, coordinator, initialize());
    tell(world, coordinator, std::make_shared<StartP2PMessage>());
    // Read before the reports are cleared: place 1 is the start report, and its address is what
    // the peer below needs to dial the coordinator's host.
    const std::string address = (*world.status(1)->data).find("addresses")->at(0).asText();
    const auto ours = p2p::PeerId::fromText(peerIdOfTestSeed());
    auto peer = testing::startedMemoryHost(*world.loop, *world.network, 9);
    // The entry lasts an hour on the loop's clock, far longer than the two 10-second stops, so a
    // refused stream below is not caused by an expired address.
    peer->peerStore().addAddress(ours, p2p::Multiaddr::fromText(address), Duration::hours(1));
    world.sent.clear();
    world.logs.clear();

    // The second round shows that a failed stop leaves the coordinator started; otherwise it would
    // log "Not started" and run no step.
    for (int round = 1; round <= 2; ++round) {
      SCOPED_TRACE("stop " + std::to_string(round));
      world.sent.clear();
      world.logs.clear();
      coordinator->tell(std::make_shared<StopP2PMessage>());
      // One full stop time-out is enough for the whole stop, since a single step waits and the
      // others are answered without time passing.
      world.loop->advance(P2PCoordinatorActor::kStopTimeout);
      std::vector<std::string> lines = coordinatorLines(world);
      // The receipt line comes from the general message handling; dropping it leaves just the
      // lines of the stop itself.
      if (!lines.empty() && lines.front().starts_with("[P2PCoordinator] 📨 ")) lines.erase(lines.begin());
      EXPECT_EQ(lines, c.lines) << "every step runs";
      // A failed stop gives one report, where a failed initialise gives two, so its error must not
      // go on to the general message handling.
      ASSERT_EQ(world.statuses().size(), 1u);
      EXPECT_TRUE(world.statuses()[0].starts_with("error: Stop failed: TimeoutException after 0:00:10.000000"))
          << world.statuses()[0];
      EXPECT_EQ(world.told->classes("dht-actor").back(), "StopDHTCommand");
      EXPECT_EQ(world.told->classes("message-actor").back(), "StopPubSubCommand");
      // No peer's stream is taken once the stop began.
      EXPECT_THROW(world.loop->runUntilComplete(
                       peer->newStream(ours, {std::string(kPaymentProtocol.protocolString)}, Duration::seconds(10))),
                   p2p::ProtocolNotSupportedError);
    }
    world.sent.clear();
    // The flag stays true after two failed stops, which is the state that lets a third one run.
    tell(world, coordinator, std::make_shared<GetStatsCommand>());
    EXPECT_EQ(*(*world.status(0)->data).find("started"), Value(true)) << "a later stop runs every step again";
  }
}

// The configuration's switches and the relay's answers: what is spawned,
// asked and logged, and that initialisation still succeeds.
TEST(P2PCoordinatorLifecycle, TheConfigurationAndTheRelayShapeTheActorTree) {
  // One row changes the settings or the relay's answers, and lists the exact commands each actor
  // must then have received, whether the pool exists, and the log lines. Lines under warnings are
  // also checked for their level.
  struct Case {
    const char* name;
    std::function<void(InitializeP2PKeys&)> configure;
    Replies relay;
    std::vector<std::string> dhtTold;
    std::vector<std::string> messageTold;
    std::vector<std::string> relayTold;
    bool pool;
    std::vector<std::string> logged;
    std::vector<std::string> warnings;
  };
  using namespace internal;
  // The working relay table is the base; each variant below replaces a single answer, so a row
  // fails at one known step.
  const Replies relayOk = testing::relayReplies();
  Replies createRefused = relayOk;
  createRefused["CreateBellwakeClientCommand"] = [] {
    return std::make_shared<BellwakeClientCreatedResponse>(false, "no server reachable");
  };
  Replies startRefused = relayOk;
  startRefused["StartBellwakeClientCommand"] = [] {
    return std::make_shared<BellwakeClientStartedResponse>(false, "mailbox refused");
  };
  Replies noClient = relayOk;
  noClient["GetSFClientCommand"] = [] { return std::make_shared<GetSFClientResponse>(nullptr, false); };
  Replies startWrongClass = relayOk;
  // An answer of an unrelated class has no error text to read, so the coordinator logs "Unknown
  // error" instead of failing the initialise.
  startWrongClass["StartBellwakeClientCommand"] = [] { return std::make_shared<HostStoppedResponse>(); };
  const std::vector<std::string> relayAll = {"CreateBellwakeClientCommand", "StartBellwakeClientCommand",
                                             "GetSFClientCommand"};
  // This is the list with a relay configured. Without relay settings or servers nobody asks for
  // the service, so those rows expect just the create and start commands.
  const std::vector<std::string> pubSubAll = {"CreatePubSubCommand", "GetPubSubCommand", "StartPubSubCommand"};
  const std::vector<std::string> dhtAll = {"CreateDHTCommand", "StartDHTCommand"};
  // A relay refusal cuts the relay list short: a refused create ends it after one command, a
  // refused start after two. The service has been fetched by then, so the message actor's list
  // stays whole. With no client to hand out, all three relay commands are sent but the pool is
  // still not spawned.
  const Case cases[] = {
      {"the DHT disabled",
       [](InitializeP2PKeys& k) { k.config.enableDHT = false; },
       relayOk,
       {},
       pubSubAll,
       relayAll,
       true,
       {},
       {}},
      {"publish-subscribe disabled",
       [](InitializeP2PKeys& k) { k.config.enablePubSub = false; },
       relayOk,
       dhtAll,
       {},
       relayAll,
       true,
       {},
       {"[P2PCoordinator] ⚠️ PubSub is null - presence tracking will be disabled"}},
      {"no relay settings", [](InitializeP2PKeys& k) { k.bellwakeConfig.reset(); }, relayOk, dhtAll, {"CreatePubSubCommand", "StartPubSubCommand"}, {}, false, {}, {}},
      {"no relay servers",
       [](InitializeP2PKeys& k) { k.bellwakeConfig->servers.clear(); },
       relayOk,
       dhtAll,
       {"CreatePubSubCommand", "StartPubSubCommand"},
       {},
       false,
       {},
       {}},
      {"the relay refusing to create its client",
       [](InitializeP2PKeys&) {},
       createRefused,
       dhtAll,
       pubSubAll,
       {"CreateBellwakeClientCommand"},
       false,
       {"[P2PCoordinator] ⚠️  Bellwake client creation failed: no server reachable"},
       {}},
      {"the relay refusing to start its client",
       [](InitializeP2PKeys&) {},
       startRefused,
       dhtAll,
       pubSubAll,
       {"CreateBellwakeClientCommand", "StartBellwakeClientCommand"},
       false,
       {"[P2PCoordinator] ⚠️  Bellwake client failed to start: mailbox refused"},
       {}},
      {"a start answered with another class",
       [](InitializeP2PKeys&) {},
       startWrongClass,
       dhtAll,
       pubSubAll,
       {"CreateBellwakeClientCommand", "StartBellwakeClientCommand"},
       false,
       {"[P2PCoordinator] ⚠️  Bellwake client failed to start: Unknown error"},
       {}},
      {"no relay client to hand out",
       [](InitializeP2PKeys&) {},
       noClient,
       dhtAll,
       pubSubAll,
       relayAll,
       false,
       {},
       {"[P2PCoordinator] ⚠️  Could not get SFClient for document fetch pool"}},
  };
  for (const Case& c : cases) {
    WorkerWorld world;
    P2PCoordinatorParts parts = testing::standInParts(world);
    const auto told = world.told;
    parts.bellwakeActor = [told, replies = c.relay] {
      return std::make_shared<StandInActor>("bellwake-actor", replies, told);
    };
    // Shared between the test and the factory, because the parts are copied into the coordinator
    // and a plain counter would be counted up in a copy.
    auto workers = std::make_shared<int>(0);
    parts.documentFetchActor = [told, workers](SendToMain, std::shared_ptr<relay::SFClient>) {
      ++*workers;
      return std::make_shared<StandInActor>("document-fetch", Replies{}, told);
    };
    auto coordinator = spawnCoordinator(world, parts);
    InitializeP2PKeys keys = coordinatorKeys();
    c.configure(keys);
    tell(world, coordinator, initialize(std::move(keys)));
    tell(world, coordinator, std::make_shared<StartP2PMessage>());
    tell(world, coordinator, std::make_shared<GetStatsCommand>());
    // Every row must initialise and start successfully, so a missing or refusing relay costs the
    // relay services and the pool but never the worker.
    ASSERT_EQ(world.statuses(), (std::vector<std::string>{"initialized: P2P system initialized successfully",
                                                          "started: P2P services started", "stats: P2P statistics"}))
        << c.name;
    EXPECT_EQ(world.told->classes("dht-actor"), c.dhtTold) << c.name;
    EXPECT_EQ(world.told->classes("message-actor"), c.messageTold) << c.name;
    EXPECT_EQ(world.told->classes("bellwake-actor"), c.relayTold) << c.name;
    // The factory runs once per pool worker, so the count is kDocumentFetchWorkers, 4, when the
    // pool exists and 0 when it does not.
    EXPECT_EQ(*workers, c.pool ? 4 : 0) << c.name;
    for (const std::string& line : c.logged) EXPECT_TRUE(world.logged(line)) << c.name << ": " << line;
    for (const std::string& line : c.warnings) {
      bool warned = false;
      // The text alone is not enough: a record has to carry the same line at warning level.
      for (const LogRecord& r : world.logs.records()) warned = warned || (r.level == Level::WARNING && r.message == line);
      EXPECT_TRUE(warned) << c.name << ": " << line;
    }
    // The DHT actor exists whatever the switch says; the message actor only
    // with publish-subscribe.
    const Value actors = Value(*world.status(2)->data)["actors"];
    // The message flag is worked out from the row itself: a message actor that was told nothing
    // was never spawned.
    EXPECT_EQ(actors, Value::map({{"network", true}, {"dht", true}, {"message", !c.messageTold.empty()}})) << c.name;
  }
}

// Uses the real DHT client, to show that refused bootstrap dials end the start at once instead of
// waiting for lookup retries.
TEST(P2PCoordinatorLifecycle, AStartWhoseEveryBootstrapDialIsRefusedFailsAtOnce) {
  WorkerWorld world;
  P2PCoordinatorParts parts = testing::standInParts(world);
  parts.dhtActor = nullptr;  // the worker's own DHT actor over the Kademlia client
  auto coordinator = spawnCoordinator(world, std::move(parts));
  InitializeP2PKeys keys = coordinatorKeys();
  // The default peers are removed so that the refused ones are the whole bootstrap list.
  keys.bootstrapPeers.clear();
  for (std::uint8_t seed : {21, 22}) {
    // The host is really started, so its address and peer id are genuine; the network is then told
    // to refuse dials to that address.
    auto down = testing::startedMemoryHost(*world.loop, *world.network, seed);
    const p2p::Multiaddr at = down->listenAddresses().at(0);
    world.network->refuseDials(at, true);
    // The peer id is appended because a bootstrap entry names both where to dial and whom to
    // expect there.
    keys.bootstrapPeers.push_back(at.toText() + "/p2p/" + down->peerId().toText());
  }
  tell(world, coordinator, initialize(keys));
  // Initialise succeeds with unreachable bootstrap peers, since the dials are made on start.
  ASSERT_EQ(world.statuses().size(), 1u);
  const Duration began = world.loop->now();
  coordinator->tell(std::make_shared<StartP2PMessage>());
  // The lookups' retries would take 1.6 s; nothing is waited for.
  world.loop->advance(Duration::milliseconds(999));
  // Three reports are the initialise success and the two of the failed start. The time in the
  // message is there only to help read a failure.
  ASSERT_EQ(world.statuses().size(), 3u) << "the start had not ended after " << (world.loop->now() - began).inMilliseconds()
                                         << " ms";
  // Each layer adds its own prefix: the start handler, then the failed step, then the DHT's own
  // state error.
  EXPECT_TRUE(world.statuses()[1].starts_with(
      "error: Start failed: Exception: Failed to start DHT: Bad state: No bootstrap peer of the DHT answered: "))
      << world.statuses()[1];
  // The cause of the refused dial must survive into the report, so that the user-interface side
  // can tell it from a plain time-out.
  EXPECT_NE(world.statuses()[1].find("connection refused"), std::string::npos) << world.statuses()[1];
  EXPECT_TRUE(world.statuses()[2].starts_with("error: Error handling StartP2PMessage: ")) << world.statuses()[2];
}

TEST(P2PCoordinatorStreams, AStreamForEachProtocolReachesItsHandler) {
  WorkerWorld world;
  auto coordinator = spawnCoordinator(world, testing::standInParts(world));
  tell(world, coordinator, initialize());
  tell(world, coordinator, std::make_shared<StartP2PMessage>());
  ASSERT_EQ(world.statuses().size(), 2u);
  const std::string address = (*world.status(1)->data).find("addresses")->at(0).asText();
  const auto ours = p2p::PeerId::fromText(peerIdOfTestSeed());

  auto peer = testing::startedMemoryHost(*world.loop, *world.network, 9);
  // The peer has not met the coordinator's host before, so it gets the address by hand before it
  // can open a stream.
  peer->peerStore().addAddress(ours, p2p::Multiaddr::fromText(address), Duration::hours(1));
  // The order matters: the served list further down is compared in the order in which the streams
  // are opened here.
  const PeerProtocol protocols[] = {kPingProtocol, kPaymentProtocol, kChannelProtocol, kTokenTransferProtocol,
                                    kTokenStampProtocol};
  for (const PeerProtocol& p : protocols) {
    // Offering a single protocol string means that the stream can open only if a handler for
    // exactly that string is installed.
    auto stream = world.loop->runUntilComplete(
        peer->newStream(ours, {std::string(p.protocolString)}, Duration::seconds(10)));
    world.loop->runUntilComplete(MessageFrame::write(stream, p.id, Value::map({{"type", "hello"}}).asMap()));
    const ProtocolMessage ack = world.loop->runUntilComplete(MessageFrame::read(stream));
    EXPECT_EQ(ack.messageType, p.id) << p.name;
    EXPECT_EQ(Value(ack.payload), Value::map({{"type", "ack"}})) << p.name;
    EXPECT_TRUE(world.logged("[P2PCoordinator] 📥 Incoming " + std::string(p.name) + " stream from " +
                             peer->peerId().toText()))
        << p.name;
    stream->close();
  }
  world.loop->runUntilIdle();
  const std::string from = " " + peer->peerId().toText() + " hello";
  // A served entry is the protocol's name, the peer's id and the payload's "type", for example
  // "ping", the id and "hello".
  EXPECT_EQ(*world.served, (std::vector<std::string>{"ping" + from, "payment" + from, "channel" + from,
                                                     "token_transfer" + from, "token_stamp" + from}));
  // Stopped, the side takes no stream of any protocol; started again, it
  // serves them all.
  tell(world, coordinator, std::make_shared<StopP2PMessage>());
  for (const PeerProtocol& p : protocols) {
    // The expected error is a refused protocol and not a failed dial, so what is seen here is the
    // handlers having been taken off the host.
    EXPECT_THROW(world.loop->runUntilComplete(
                     peer->newStream(ours, {std::string(p.protocolString)}, Duration::seconds(10))),
                 p2p::ProtocolNotSupportedError)
        << p.name;
  }
  // A second start has to install the handlers again; the loop below opens a stream on each of the
  // five to prove it.
  tell(world, coordinator, std::make_shared<StartP2PMessage>());
  for (const PeerProtocol& p : protocols) {
    auto after = world.loop->runUntilComplete(
        peer->newStream(ours, {std::string(p.protocolString)}, Duration::seconds(10)));
    world.loop->runUntilComplete(MessageFrame::write(after, p.id, Value::map({{"type", "late"}}).asMap()));
    EXPECT_EQ(Value(world.loop->runUntilComplete(MessageFrame::read(after)).payload), Value::map({{"type", "ack"}}))
        << p.name;
    after->close();
  }
  world.loop->runUntilIdle();
  // Five streams before the stop and five after the restart make 10; the refused ones in between
  // reached no handler.
  EXPECT_EQ(world.served->size(), 10u);
}

TEST(P2PCoordinatorStatistics, AFreshCoordinatorReportsEveryFlagFalse) {
  WorkerWorld world;
  auto coordinator = spawnCoordinator(world, testing::standInParts(world));
  tell(world, coordinator, std::make_shared<GetStatsCommand>());
  ASSERT_EQ(world.statuses(), (std::vector<std::string>{"stats: P2P statistics"}));
  const ValueMap& data = *world.status(0)->data;
  // The user id is present with a null value rather than left out, so a reader finds the same keys
  // before and after initialise.
  EXPECT_EQ(Value(data), Value::map({{"initialized", false},
                                     {"started", false},
                                     {"userId", Value()},
                                     {"actors", Value::map({{"network", false}, {"dht", false}, {"message", false}})},
                                     {"protocols", Value::map({{"ping", false}, {"payment", false}})}}));
  // The key lists are compared as well because they fix the order of the entries, in the outer map
  // and in both inner ones.
  EXPECT_EQ(data.keys(), (std::vector<std::string>{"initialized", "started", "userId", "actors", "protocols"}));
  EXPECT_EQ(data.find("actors")->asMap().keys(), (std::vector<std::string>{"network", "dht", "message"}));
  EXPECT_EQ(data.find("protocols")->asMap().keys(), (std::vector<std::string>{"ping", "payment"}));
}

TEST(P2PCoordinatorParts, OnlyTheReportingFunctionsAreRequired) {
  // Every actor and protocol factory has the worker's own as its default.
  P2PCoordinatorParts bare;
  // Functions that do nothing are enough, since the constructor checks that they are set; no loop
  // or actor system is needed.
  bare.sendToMain = [](P2PMessagePtr) {};
  bare.registerWalletResponseHandler = [](WalletAnswerRouter) {};
  EXPECT_NO_THROW(P2PCoordinatorActor{bare});
  // Each copy lacks exactly one of the two required functions, so each throw can be traced to that
  // function.
  P2PCoordinatorParts noSend = bare;
  noSend.sendToMain = nullptr;
  EXPECT_THROW(P2PCoordinatorActor{noSend}, ArgumentError);
  P2PCoordinatorParts noRouter = bare;
  noRouter.registerWalletResponseHandler = nullptr;
  EXPECT_THROW(P2PCoordinatorActor{noRouter}, ArgumentError);
}

}  // namespace
}  // namespace qm::app::p2p_worker
