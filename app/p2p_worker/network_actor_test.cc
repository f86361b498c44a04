#include "app/p2p_worker/network_actor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/p2p_worker/p2p_worker_test_support.h"
#include "platform/p2p/key_pair.h"

namespace qm::app::p2p_worker {
namespace {

using testing::Replies;
using testing::StandInActor;
using testing::WorkerWorld;

// Hosts of the network actor's own option list, with the in-memory network
// beside: TCP on 127.0.0.1, UDX reported unavailable, memory for the peers
// of the tests.
HostFactory networkAndMemoryHosts(std::shared_ptr<p2p::InMemoryNetwork> network) {
  // The network is captured by value, so it lives as long as the factory, which the actor keeps in
  // its settings beyond this call.
  return [network](const p2p::NetworkHostSettings& settings) {
    p2p::HostOptions options = p2p::networkHostOptions(settings);
    // Appended after the actor's own options, so the memory address comes behind the TCP one. The
    // tests that read `addresses[0]` as TCP and `addresses[1]` as memory depend on this order.
    options.add(p2p::TransportOption{"memory", network->transport()})
        .add(p2p::ListenAddressOption{p2p::Multiaddr::fromText("/memory/0")});
    return std::make_shared<p2p::Host>(std::move(options));
  };
}

// A machine with loopback and one IPv4 interface, without IPv6.
std::shared_ptr<const p2p::NetworkInterfaces> ipv4Interfaces() {
  // A fixed list makes the listen addresses independent of the machine that runs the test. Since
  // no entry is IPv6, the default IPv6 listen address of the settings is left out of the host's
  // options.
  return std::make_shared<p2p::FixedNetworkInterfaces>(std::vector<p2p::InterfaceAddress>{
      {"lo", "127.0.0.1", true}, {"eth0", "192.0.2.7", false}});
}

// The seed is fixed, so two calls give two key pair objects with the same peer id. The first test
// relies on this when it compares the answer's id with that of a fresh pair.
std::shared_ptr<const p2p::KeyPair> testKeyPair() {
  return std::make_shared<const p2p::KeyPair>(p2p::KeyPair::fromSeed(testing::testSeed().view()));
}

// The three switches are plain bools and easy to swap: relay, hole punching, AutoNAT, in that
// order. The 45 seconds are the idle time-out that the first test finds again in the host's
// connection manager.
runtime::MessagePtr createHost(bool relay = false, bool holePunching = false, bool autoNat = false,
                               std::vector<std::string> relays = {}) {
  return std::make_shared<internal::CreateHostCommand>(testKeyPair(), std::move(relays), Duration::seconds(45), relay,
                                                       holePunching, autoNat);
}

// A network actor over the world's network, beside a DHT stand-in.
struct NetworkBench {
  // The empty defaults are replaced in the body: no host factory means hosts with the memory
  // network, no interfaces means the fixed IPv4 machine. A test that passes its own factory gets
  // exactly the hosts that factory builds.
  explicit NetworkBench(WorkerWorld& world, Replies dht = testing::dhtReplies(), HostFactory hosts = nullptr,
                        std::shared_ptr<const p2p::NetworkInterfaces> interfaces = nullptr)
      : world(world) {
    const auto told = world.told;
    dhtActor = world.loop->runUntilComplete(world.system->spawn(
        "dht-actor", [told, dht] { return std::make_shared<StandInActor>("dht-actor", dht, told); }));
    NetworkActorSettings settings{.tcpListenAddress = p2p::Multiaddr::fromText("/ip4/127.0.0.1/tcp/0"),
                                  .interfaces = interfaces ? interfaces : ipv4Interfaces(),
                                  .hostFactory = hosts ? hosts : networkAndMemoryHosts(world.network)};
    auto send = world.sendToMain();
    auto dhtRef = dhtActor;
    // Both the object and its reference are kept: `ref` is the way messages go in, while `actor`
    // is used only to read state such as the host and whether it is started.
    auto spawned = world.loop->runUntilComplete(world.system->spawnAndGetActor<NetworkActor>(
        NetworkActor::kName, [send, dhtRef, settings] { return std::make_shared<NetworkActor>(send, dhtRef, settings); }));
    actor = spawned.actor;
    ref = spawned.ref;
  }

  // An answer of another type than `R` comes back as null, which is why the tests check the
  // pointer before they read its fields.
  template <class R>
  std::shared_ptr<const R> ask(runtime::MessagePtr message) {
    auto answer = world.loop->runUntilComplete(ref->ask(std::move(message), Duration::seconds(30)));
    return std::dynamic_pointer_cast<const R>(answer);
  }
  // A told message carries no sender, so the handler has nobody to answer and its effects show
  // only in the logs, the sent messages and the host. Running until idle suits handlers that
  // finish without waiting for time to pass; the ping outcomes, which may wait for seconds, run
  // the loop by a condition instead.
  void tell(runtime::MessagePtr message) {
    ref->tell(std::move(message));
    world.loop->runUntilIdle();
  }
  // EXPECT is used here because the ASSERT macros return without a value and so cannot stand in a
  // function that returns one.
  std::shared_ptr<const internal::HostStartedResponse> createAndStart() {
    auto created = ask<internal::HostCreatedResponse>(createHost());
    EXPECT_TRUE(created && created->success);
    return ask<internal::HostStartedResponse>(std::make_shared<internal::StartHostCommand>());
  }
  // The memory address of the actor's host.
  p2p::Multiaddr memoryAddress() const {
    // Needs a created host, since it reads the host's own listen addresses. If none matches, the
    // test is marked as failed and the address returned below only lets the function end normally.
    for (const p2p::Multiaddr& a : actor->host()->listenAddresses()) {
      if (a.toText().starts_with("/memory/")) return a;
    }
    ADD_FAILURE() << "no memory address";
    return p2p::Multiaddr::fromText("/memory/0");
  }
  // The ping results sent, by message id.
  std::vector<const PingPeerResultEvent*> pingResults() const {
    // The pointers refer to messages owned by `world.sent`, so they stay valid only while the
    // world keeps those messages. Each call filters the list afresh.
    std::vector<const PingPeerResultEvent*> out;
    for (const P2PMessagePtr& m : world.sent) {
      if (const auto* p = dynamic_cast<const PingPeerResultEvent*>(m.get())) out.push_back(p);
    }
    return out;
  }

  // A reference, not an owner: the world must outlive the bench. Declaring the world first in a
  // test gives this, because locals are destroyed in reverse order.
  WorkerWorld& world;
  std::shared_ptr<runtime::LocalActorRef> dhtActor;
  std::shared_ptr<NetworkActor> actor;
  std::shared_ptr<runtime::LocalActorRef> ref;
};

// Filtering by the prefix leaves out what the host and other parts log into the same record, so a
// test can compare the actor's lines as one complete sequence.
std::vector<std::string> networkLines(const WorkerWorld& world) {
  std::vector<std::string> out;
  for (const std::string& m : world.logs.messages()) {
    if (m.starts_with("[NetworkActor] ")) out.push_back(m);
  }
  return out;
}

TEST(NetworkActorHost, StartBeforeCreateThenCreateAndStartWithItsAddresses) {
  WorkerWorld world;
  NetworkBench bench(world);
  // No host exists yet, so the start has to come back as an ordinary answer with an error text,
  // not as an ask that runs into its time-out.
  const auto early = bench.ask<internal::HostStartedResponse>(std::make_shared<internal::StartHostCommand>());
  ASSERT_TRUE(early);
  EXPECT_FALSE(early->success);
  EXPECT_TRUE(early->addresses.empty());
  EXPECT_EQ(early->error, "Host not created");
  EXPECT_TRUE(world.logged("[NetworkActor] ❌ Cannot start - Host not created"));

  const auto created = bench.ask<internal::HostCreatedResponse>(createHost());
  ASSERT_TRUE(created);
  EXPECT_TRUE(created->success);
  EXPECT_EQ(created->peerId, testKeyPair()->peerId().toText());
  // The answer hands out the same host object that the actor holds, not a second host with the
  // same identity.
  EXPECT_EQ(created->host, bench.actor->host());
  EXPECT_FALSE(created->error);
  // The idle time-out is the command's.
  EXPECT_EQ(created->host->options().connectionManager().idleTimeout, Duration::seconds(45));

  const auto started = bench.ask<internal::HostStartedResponse>(std::make_shared<internal::StartHostCommand>());
  ASSERT_TRUE(started);
  EXPECT_TRUE(started->success);
  // One entry per listening address: TCP on 127.0.0.1 and the memory one;
  // the UDX address has no transport of this layer.
  ASSERT_EQ(started->addresses.size(), 2u);
  EXPECT_TRUE(started->addresses[0].starts_with("/ip4/127.0.0.1/tcp/")) << started->addresses[0];
  EXPECT_TRUE(started->addresses[1].starts_with("/memory/")) << started->addresses[1];
  EXPECT_TRUE(bench.actor->isStarted());
  EXPECT_TRUE(world.logs.contains("The udx transport is not available"));

  // Comparing the whole list checks the order and also that no further line was logged. It
  // includes the refused start from the beginning of the test and is compared before the second
  // start, which adds lines of its own.
  const std::vector<std::string> expected = {
      "[NetworkActor] Network actor started in P2P isolate",
      "[NetworkActor] 📨 Received message: StartHostCommand",
      "[NetworkActor] ❌ Cannot start - Host not created",
      "[NetworkActor] 📨 Received message: CreateHostCommand",
      "[NetworkActor] 🚀 Creating Host...",
      "[NetworkActor] ✅ Host created with peer ID: " + created->peerId,
      "[NetworkActor] 📨 Received message: StartHostCommand",
      "[NetworkActor] 🚀 Starting Host...",
      "[NetworkActor] ✅ Host started",
      "[NetworkActor] 📍 Listening on 2 address(es):",
      "[NetworkActor]    - " + started->addresses[0],
      "[NetworkActor]    - " + started->addresses[1],
  };
  EXPECT_EQ(networkLines(world), expected);

  // A second start answers with the same addresses and only logs.
  const auto again = bench.ask<internal::HostStartedResponse>(std::make_shared<internal::StartHostCommand>());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->success);
  EXPECT_EQ(again->addresses, started->addresses);
  EXPECT_TRUE(world.logged("[NetworkActor] ⚠️  Host already started"));
}

TEST(NetworkActorHost, AFailedCreationKeepsTheEarlierState) {
  WorkerWorld world;
  NetworkBench bench(world);
  ASSERT_TRUE(bench.createAndStart()->success);
  const std::shared_ptr<p2p::Host> first = bench.actor->host();
  // The relay server text does not parse as a multiaddress, and that makes the creation fail while
  // a started host is already in place.
  const auto refused = bench.ask<internal::HostCreatedResponse>(createHost(true, false, false, {"not an address"}));
  ASSERT_TRUE(refused);
  EXPECT_FALSE(refused->success);
  EXPECT_EQ(refused->peerId, "");
  EXPECT_TRUE(refused->error && !refused->error->empty());
  // A refused creation still answers with the earlier host, here the running one, beside an empty
  // peer id. A caller therefore has to read `success`; a host that is not null does not mean that
  // the creation worked.
  EXPECT_EQ(refused->host, first);
  EXPECT_EQ(bench.actor->host(), first);
  EXPECT_TRUE(bench.actor->isStarted());
  EXPECT_TRUE(world.logged("[NetworkActor] ❌ Host creation failed: " + *refused->error));
}

TEST(NetworkActorHost, StopClosesNothingAndTheCommandsActAsNotStarted) {
  WorkerWorld world;
  NetworkBench bench(world);
  // Stop before start: answered at once, nothing logged.
  const std::size_t linesBefore = networkLines(world).size();
  ASSERT_TRUE(bench.ask<internal::HostStoppedResponse>(std::make_shared<internal::StopHostCommand>()));
  EXPECT_EQ(networkLines(world).size(), linesBefore + 1);  // the "Received" line alone

  ASSERT_TRUE(bench.createAndStart()->success);
  ASSERT_TRUE(bench.ask<internal::HostStoppedResponse>(std::make_shared<internal::StopHostCommand>()));
  EXPECT_TRUE(world.logged("[NetworkActor] 🛑 Stopping Host..."));
  EXPECT_TRUE(world.logged("[NetworkActor] ✅ Host stopped"));
  EXPECT_FALSE(bench.actor->isStarted());

  // The peer is real, with a valid id and a reachable address, so the stopped state is the only
  // reason left for refusing the commands that follow.
  auto peer = testing::startedMemoryHost(*world.loop, *world.network, 9);
  const std::string peerId = peer->peerId().toText();
  bench.tell(std::make_shared<AddPeerAddressesCommand>(
      AddPeerAddressesKeys{.peerId = peerId, .addresses = {Value(peer->listenAddresses()[0].toText())}}));
  bench.tell(std::make_shared<ProtectPeerCommand>(PeerTagKeys{.peerId = peerId, .tag = "t"}));
  bench.tell(std::make_shared<UnprotectPeerCommand>(PeerTagKeys{.peerId = peerId, .tag = "t"}));
  // The second argument is the message id. It comes back in the result event, which is how the
  // user-interface side matches a result to its ping.
  const PingPeerCommand ping(PeerIdKeys{.peerId = peerId}, "ping-1");
  bench.tell(std::make_shared<PingPeerCommand>(ping));
  struct Case {
    const char* line;
  };
  const Case refused[] = {
      {"[NetworkActor] ❌ Cannot add peer addresses - Host not started"},
      {"[NetworkActor] ❌ Cannot protect peer - Host not started"},
      {"[NetworkActor] ❌ Cannot unprotect peer - Host not started"},
  };
  for (const Case& c : refused) EXPECT_TRUE(world.logged(c.line)) << c.line;
  // The log lines alone would not show that a refused command had no effect, so the host's peer
  // store and protection are read as well.
  EXPECT_TRUE(bench.actor->host()->peerStore().addresses(peer->peerId()).empty());
  EXPECT_FALSE(bench.actor->host()->connectionManager().isProtected(peer->peerId()));
  // Of the four refused commands only the ping produces an event, because its caller waits for a
  // result; the other three leave nothing but a log line.
  const auto results = bench.pingResults();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]->messageId(), "ping-1");
  EXPECT_EQ(results[0]->peerId, peerId);
  EXPECT_FALSE(results[0]->success);
  EXPECT_EQ(results[0]->error, "Host not started or not available");
  EXPECT_FALSE(results[0]->latencyMs);
  EXPECT_FALSE(results[0]->addresses);

  // The host still accepts connections: a peer reaches it and pings it.
  peer->peerStore().addAddress(bench.actor->host()->peerId(), bench.memoryAddress(), Duration::hours(1));
  // The peer dials in while the actor counts as stopped. The connection succeeds because stopping
  // changes only what the actor accepts as commands and leaves the host's listeners open.
  world.loop->runUntilComplete(peer->dial(bench.actor->host()->peerId(), Duration::seconds(10)));
  EXPECT_EQ(bench.actor->host()->connectedness(peer->peerId()), p2p::Connectedness::connected);

  // A later start starts the same host again.
  const auto restarted = bench.ask<internal::HostStartedResponse>(std::make_shared<internal::StartHostCommand>());
  ASSERT_TRUE(restarted && restarted->success);
  EXPECT_EQ(restarted->addresses.size(), 2u);
}

TEST(NetworkActorHost, APingBeforeAnyHostReportsNotStarted) {
  WorkerWorld world;
  NetworkBench bench(world);
  // The text "anything" is no peer id, yet the error reported is the one for a missing host. The
  // check for a running host thus comes before the id is parsed.
  bench.tell(std::make_shared<PingPeerCommand>(PeerIdKeys{.peerId = "anything"}, "p-0"));
  const auto results = bench.pingResults();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]->messageId(), "p-0");
  EXPECT_EQ(results[0]->error, "Host not started or not available");
}

TEST(NetworkActorPeers, AddingAddressesProtectingAndUnprotecting) {
  WorkerWorld world;
  NetworkBench bench(world);
  ASSERT_TRUE(bench.createAndStart()->success);
  // No host stands behind this id. Adding addresses and protecting only change the peer store and
  // the connection manager, so nothing has to be reachable.
  const std::string peerId = testing::testPeerId(0x55);
  const auto peer = p2p::PeerId::fromText(peerId);
  bench.tell(std::make_shared<AddPeerAddressesCommand>(AddPeerAddressesKeys{
      .peerId = peerId,
      .addresses = {Value("/ip4/10.0.0.1/tcp/4001"), Value("not-a-multiaddr"), Value("/memory/77")},
      .ttlSeconds = 60}));
  EXPECT_TRUE(world.logged("[NetworkActor] 📍 Adding 3 address(es) for peer: " + peerId));
  // Each address is tried by itself: of the three given, "not-a-multiaddr" is skipped with a
  // warning and the other two are stored, which gives 2/3.
  EXPECT_TRUE(world.logged("[NetworkActor] ✅ Added 2/3 addresses for " + peerId));
  std::vector<std::string> warnings;
  // The level and the logger name are checked too, so exactly one warning for the one bad address
  // must exist, and it must come from this actor.
  for (const LogRecord& r : world.logs.records()) {
    if (r.level == Level::WARNING && r.loggerName == "NetworkActor") warnings.push_back(r.message);
  }
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_TRUE(warnings[0].starts_with("[NetworkActor]   Failed to add address not-a-multiaddr: ")) << warnings[0];
  EXPECT_EQ(bench.actor->host()->peerStore().addresses(peer).size(), 2u);
  // Kept for exactly the time-to-live given.
  world.loop->advance(Duration::seconds(59));
  EXPECT_EQ(bench.actor->host()->peerStore().addresses(peer).size(), 2u);
  // At 59 of the 60 seconds both addresses are still there. This step reaches 60 exactly and both
  // are gone, so the end of the time-to-live no longer counts as valid.
  world.loop->advance(Duration::seconds(1));
  EXPECT_TRUE(bench.actor->host()->peerStore().addresses(peer).empty());

  // An item that is not text fails alone; a peer id that does not parse
  // fails the whole command.
  bench.tell(std::make_shared<AddPeerAddressesCommand>(
      AddPeerAddressesKeys{.peerId = peerId, .addresses = {Value(5), Value("/memory/78")}}));
  EXPECT_TRUE(world.logged("[NetworkActor] ✅ Added 1/2 addresses for " + peerId));
  bench.tell(std::make_shared<AddPeerAddressesCommand>(
      AddPeerAddressesKeys{.peerId = "bogus", .addresses = {Value("/memory/78")}}));
  // Only the start of the line is compared, since the rest is the parser's own error text, which
  // this test does not pin down.
  bool failed = false;
  for (const std::string& m : world.logs.messages()) failed = failed || m.starts_with("[NetworkActor] ❌ Failed to add peer addresses: ");
  EXPECT_TRUE(failed);

  p2p::ConnectionManager& manager = bench.actor->host()->connectionManager();
  bench.tell(std::make_shared<ProtectPeerCommand>(PeerTagKeys{.peerId = peerId, .tag = "relay"}));
  bench.tell(std::make_shared<ProtectPeerCommand>(PeerTagKeys{.peerId = peerId, .tag = "contact"}));
  // Tags add up per peer. They are held in a sorted set, so "contact" stands before "relay"
  // although it was added second.
  EXPECT_EQ(manager.tags(peer), (std::set<std::string>{"contact", "relay"}));
  EXPECT_TRUE(world.logged("[NetworkActor] 🛡️ Protecting peer: " + peerId + " with tag: relay"));
  EXPECT_TRUE(world.logged("[NetworkActor] ✅ Protected peer " + peerId));
  bench.tell(std::make_shared<UnprotectPeerCommand>(PeerTagKeys{.peerId = peerId, .tag = "relay"}));
  // One tag is left, so the peer stays protected. Protection ends only when the last tag goes,
  // which lets two users of a connection release it independently of each other.
  EXPECT_TRUE(manager.isProtected(peer));
  bench.tell(std::make_shared<UnprotectPeerCommand>(PeerTagKeys{.peerId = peerId, .tag = "contact"}));
  EXPECT_FALSE(manager.isProtected(peer));
  EXPECT_TRUE(world.logged("[NetworkActor] 🔓 Unprotecting peer: " + peerId + " with tag: contact"));
  EXPECT_TRUE(world.logged("[NetworkActor] ✅ Unprotected peer " + peerId));
  bench.tell(std::make_shared<ProtectPeerCommand>(PeerTagKeys{.peerId = "bogus", .tag = "t"}));
  // Still true from the earlier search, so it has to be reset; otherwise the check below would
  // pass whatever the protect command logged.
  failed = false;
  for (const std::string& m : world.logs.messages()) failed = failed || m.starts_with("[NetworkActor] ❌ Failed to protect peer: ");
  EXPECT_TRUE(failed);
  // No answer to any of them.
  EXPECT_TRUE(world.sent.empty());
}

// A peer whose ping handler reads and either echoes, echoes wrong or never
// answers.
enum class Echo { right, wrong, silent };

// The silent peer keeps its streams open in `kept` without answering.
std::shared_ptr<p2p::Host> pingPeer(WorkerWorld& world, Echo echo, std::vector<std::shared_ptr<p2p::Stream>>& kept) {
  auto peer = testing::startedMemoryHost(*world.loop, *world.network, 9);
  // A started host already answers pings properly, so the right echo needs no handler of its own.
  if (echo == Echo::right) return peer;
  // The handler keeps a reference to `kept`, so that vector must outlive the peer. The caller
  // declares it before the peer for this reason.
  peer->setHandler(p2p::kPingProtocol, [echo, &kept](std::shared_ptr<p2p::Stream> s) {
    kept.push_back(s);
    // This lambda is a coroutine and captures nothing. Its parameters are copied into the
    // coroutine frame, whereas captures would live in the lambda object, which is gone once the
    // handler returns while the read is still waiting.
    auto answer = [](std::shared_ptr<p2p::Stream> stream, Echo how) -> Future<void> {
      crypto::Bytes got;
      // A read may return fewer bytes than asked for. If 20 of the 32 bytes arrive first, the next
      // read asks for the remaining 12. An empty chunk means that the stream has ended.
      while (got.size() < 32) {
        const crypto::Bytes chunk = co_await stream->read(32 - got.size());
        if (chunk.empty()) co_return;
        got.insert(got.end(), chunk.begin(), chunk.end());
      }
      if (how == Echo::silent) co_return;
      // Flips one bit and keeps the length at 32, so the ping fails on the comparison of the bytes
      // and not on a short answer. A first byte of 0x41 would go back as 0x40.
      got[0] ^= 1;
      co_await stream->write(got);
    };
    // Lets the handler return at once while the answer runs on. The copy put into `kept` keeps the
    // stream alive after the silent variant has finished reading.
    unawaited(answer(std::move(s), echo));
  });
  return peer;
}

TEST(NetworkActorPing, TheOutcomesOfAPing) {
  using internal::LookupPeerResponse;
  struct Case {
    const char* name;
    Echo echo;
    // The DHT's answer to the lookup (none: it never answers).
    std::function<runtime::MessagePtr()> lookup;
    bool success;
    std::string errorPart;
    std::optional<std::vector<std::string>> addresses;
    std::string dhtLine;
  };
  const auto peerAddress = std::vector<std::string>{"/ip4/10.0.0.9/tcp/4001"};
  // The lookup and the ping are judged separately: a lookup without a record, or one that times
  // out, still leads to a successful ping. The DHT's answer decides only the reported addresses
  // and the log line, while the echo decides success.
  const Case cases[] = {
      {"a pong, no record", Echo::right, [] { return std::make_shared<LookupPeerResponse>(); },
       true, "", std::nullopt, "[NetworkActor]    DHT returned 0 addresses"},
      {"a pong, the DHT's addresses",
       Echo::right,
       [] {
         return std::make_shared<LookupPeerResponse>(p2p::PeerRecord{
             p2p::PeerId::fromText(testing::testPeerId(9)), {p2p::Multiaddr::fromText("/ip4/10.0.0.9/tcp/4001")}});
       },
       true, "", peerAddress, "[NetworkActor]    DHT returned 1 addresses"},
      {"the lookup times out after 10 seconds", Echo::right, nullptr, true, "",
       std::nullopt,
       "[NetworkActor]    DHT lookup failed: TimeoutException after 0:00:10.000000: Ask request to actor dht-actor "
       "timed out after 10000ms (attempt 1)"},
      {"an echo of other bytes", Echo::wrong, [] { return std::make_shared<LookupPeerResponse>(); },
       false, "ping: the echo differs from what was sent", std::nullopt,
       "[NetworkActor]    DHT returned 0 addresses"},
      {"no round trip in 30 seconds", Echo::silent, [] { return std::make_shared<LookupPeerResponse>(); },
       false, "Ping timeout", std::nullopt, "[NetworkActor]    DHT returned 0 addresses"},
  };
  for (const Case& c : cases) {
    WorkerWorld world;
    Replies dht;
    if (c.lookup) dht["LookupPeerRequest"] = c.lookup;
    NetworkBench bench(world, dht);
    ASSERT_TRUE(bench.createAndStart()->success) << c.name;
    std::vector<std::shared_ptr<p2p::Stream>> kept;
    auto peer = pingPeer(world, c.echo, kept);
    // This memory address is what makes the peer reachable, since the pongs are expected even
    // where the DHT yields no address.
    bench.actor->host()->peerStore().addAddress(peer->peerId(), peer->listenAddresses()[0], Duration::hours(1));
    // Without a delay the round trip could measure 0 ms on the loop's clock, and the check for a
    // latency above 0 would fail.
    world.network->setLatency(Duration::milliseconds(1));
    const std::string peerId = peer->peerId().toText();
    // Told through the reference and not through the bench, whose `tell` would run the loop at
    // once. This way the start time is read before the actor does anything, and the measured wait
    // covers the lookup as well as the ping.
    bench.ref->tell(std::make_shared<PingPeerCommand>(PeerIdKeys{.peerId = peerId}, "ping-7"));
    const Duration before = world.loop->now();
    // Five minutes is only an upper bound. The lookup and the ping can take 10 + 30 = 40 seconds
    // together, and the loop stops as soon as a result is there.
    world.loop->runUntil([&] { return !bench.pingResults().empty(); }, Duration::minutes(5));
    const auto results = bench.pingResults();
    ASSERT_EQ(results.size(), 1u) << c.name;
    const PingPeerResultEvent& result = *results[0];
    EXPECT_EQ(result.messageId(), "ping-7") << c.name;
    EXPECT_EQ(result.peerId, peerId) << c.name;
    EXPECT_EQ(result.success, c.success) << c.name << ": " << result.error.value_or("");
    EXPECT_EQ(result.addresses, c.addresses) << c.name;
    EXPECT_TRUE(world.logged("[NetworkActor] 🏓 Pinging peer: " + peerId)) << c.name;
    EXPECT_TRUE(world.logged("[NetworkActor] 🔍 Requesting peer lookup from DHTActor...")) << c.name;
    EXPECT_TRUE(world.logged(c.dhtLine)) << c.name;
    if (c.success) {
      ASSERT_TRUE(result.latencyMs) << c.name;
      EXPECT_GT(*result.latencyMs, 0) << c.name;
      EXPECT_FALSE(result.error) << c.name;
      EXPECT_TRUE(world.logged("[NetworkActor] ✅ Ping successful! Latency: " + std::to_string(*result.latencyMs) + "ms"))
          << c.name;
    } else {
      EXPECT_FALSE(result.latencyMs) << c.name;
      ASSERT_TRUE(result.error) << c.name;
      EXPECT_NE(result.error->find(c.errorPart), std::string::npos) << c.name << ": " << *result.error;
      EXPECT_TRUE(world.logged("[NetworkActor] ❌ Ping failed: " + *result.error)) << c.name;
    }
    // The lookup's wait (10 s) and the ping's (30 s) come from the clock.
    const Duration waited = world.loop->now() - before;
    if (!c.lookup) {
      EXPECT_GE(waited, Duration::seconds(10)) << c.name;
    }
    if (c.echo == Echo::silent) {
      EXPECT_GE(waited, Duration::seconds(30)) << c.name;
    }
    // Where both the DHT and the peer answer, no time-out may be involved. This includes the wrong
    // echo, which has to fail as soon as the bytes are compared.
    if (c.lookup && c.echo != Echo::silent) {
      EXPECT_LT(waited, Duration::seconds(1)) << c.name;
    }
    // Resetting ends the streams that the silent or wrong peer still holds. The loop then runs
    // once more so that this is dealt with while the peer, the bench and the world still exist.
    world.network->setLatency(Duration());
    for (const auto& stream : kept) stream->reset();
    world.loop->runUntilIdle();
  }
}

TEST(NetworkActorPing, AMalformedPeerIdIsReportedWithoutAddresses) {
  WorkerWorld world;
  NetworkBench bench(world);
  ASSERT_TRUE(bench.createAndStart()->success);
  bench.tell(std::make_shared<PingPeerCommand>(PeerIdKeys{.peerId = "not-a-peer"}, "p-9"));
  const auto results = bench.pingResults();
  ASSERT_EQ(results.size(), 1u);
  EXPECT_FALSE(results[0]->success);
  ASSERT_TRUE(results[0]->error);
  EXPECT_FALSE(results[0]->addresses);
  // "Ping peer failed" belongs to a command that broke off before a ping could be tried; a ping
  // that was tried and failed logs "Ping failed" instead. Both end in one result event.
  EXPECT_TRUE(world.logged("[NetworkActor] ❌ Ping peer failed: " + *results[0]->error));
}

TEST(NetworkActorMessages, AnUnknownMessageIsLoggedAndDropped) {
  WorkerWorld world;
  NetworkBench bench(world);
  // This message is one that the actor has no handler for. It is told, so the two log lines are
  // its only trace.
  bench.tell(std::make_shared<StartP2PMessage>());
  EXPECT_TRUE(world.logged("[NetworkActor] 📨 Received message: StartP2PMessage"));
  EXPECT_TRUE(world.logged("[NetworkActor] Unknown message type: StartP2PMessage"));
  EXPECT_TRUE(world.sent.empty());
}

// Where the machine has IPv6, an IPv6 listener beside the IPv4 one; what
// "started" tells are the interface addresses, never the unspecified ones.
TEST(NetworkActorOptions, AnUnspecifiedListenerIsAnnouncedAsTheInterfaceAddresses) {
  struct Case {
    const char* name;
    std::vector<p2p::InterfaceAddress> interfaces;
    std::vector<std::string> listen;
    std::vector<std::string> announcedHosts;
  };
  // The IPv6 listener joins the list only in the second case, where interfaces have IPv6
  // addresses. Of that case's five addresses two may be announced: the two loopback ones and the
  // link-local fe80::7 are left out.
  const Case cases[] = {
      {"IPv4 only", {{"lo", "127.0.0.1", true}, {"eth0", "192.0.2.7", false}},
       {"/ip4/0.0.0.0/udp/0/udx", "/ip4/0.0.0.0/tcp/0"}, {"/ip4/192.0.2.7/tcp/"}},
      {"IPv4 and IPv6",
       {{"lo", "127.0.0.1", true}, {"lo", "::1", true}, {"eth0", "192.0.2.7", false},
        {"eth0", "2001:db8::7", false}, {"eth0", "fe80::7", false}},
       {"/ip4/0.0.0.0/udp/0/udx", "/ip4/0.0.0.0/tcp/0", "/ip6/::/tcp/0"},
       {"/ip4/192.0.2.7/tcp/", "/ip6/2001:db8::7/tcp/"}},
  };
  for (const Case& c : cases) {
    WorkerWorld world;
    NetworkActorSettings settings{.interfaces = std::make_shared<p2p::FixedNetworkInterfaces>(c.interfaces)};
    auto send = world.sendToMain();
    // The DHT reference is null, which is enough here because no ping is sent.
    auto spawned = world.loop->runUntilComplete(world.system->spawnAndGetActor<NetworkActor>(
        NetworkActor::kName, [send, settings] { return std::make_shared<NetworkActor>(send, nullptr, settings); }));
    auto created = world.loop->runUntilComplete(spawned.ref->ask(createHost(), Duration::seconds(30)));
    const auto* host = dynamic_cast<const internal::HostCreatedResponse*>(created.get());
    ASSERT_TRUE(host && host->success) << c.name;
    std::vector<std::string> listen;
    for (const auto& a : host->host->options().listenAddresses()) listen.push_back(a.toText());
    EXPECT_EQ(listen, c.listen) << c.name;
    auto answer = world.loop->runUntilComplete(
        spawned.ref->ask(std::make_shared<internal::StartHostCommand>(), Duration::seconds(30)));
    const auto* started = dynamic_cast<const internal::HostStartedResponse*>(answer.get());
    ASSERT_TRUE(started && started->success) << c.name;
    // The machine running the test may lack IPv6: the IPv6 listener then
    // does not open and is not announced.
    std::vector<std::string> hosts;
    for (const std::string& a : started->addresses) {
      EXPECT_EQ(a.find("0.0.0.0"), std::string::npos) << c.name << ": " << a;
      EXPECT_EQ(a.find("/ip6/::/"), std::string::npos) << c.name << ": " << a;
      hosts.push_back(a.substr(0, a.find("/tcp/") + 5));
    }
    ASSERT_FALSE(hosts.empty()) << c.name;
    EXPECT_EQ(hosts.front(), c.announcedHosts.front()) << c.name;
    for (const std::string& h : hosts) {
      EXPECT_NE(std::find(c.announcedHosts.begin(), c.announcedHosts.end(), h), c.announcedHosts.end()) << c.name;
    }
    world.loop->runUntilComplete(spawned.ref->ask(std::make_shared<internal::StopHostCommand>(), Duration::seconds(10)));
    // The actor's stop leaves the host and its listeners as they are, so the test stops the host
    // itself before the next case.
    host->host->stop();
  }
}

// The host's ordered options for the three switches.
TEST(NetworkActorOptions, TheOptionListFollowsTheSwitches) {
  using K = p2p::HostOptionKind;
  // Two transports and two listen addresses, one each for UDX and TCP. No IPv6 listener follows,
  // because the bench's interfaces have no IPv6 address. The kinds added by the switches come
  // after these nine, in the order relay, hole punching, AutoNAT.
  const std::vector<K> base = {K::identity,      K::connectionManager, K::transport, K::transport, K::security,
                               K::multiplexer,   K::listenAddress,     K::listenAddress, K::identify};
  struct Case {
    const char* name;
    bool relay;
    bool holePunching;
    bool autoNat;
    std::vector<std::string> relays;
    std::vector<K> extra;
    std::vector<std::string> unavailable;
    std::size_t staticRelays;
  };
  const std::string relay = "/ip4/127.0.0.1/tcp/4201/p2p/" + testing::testPeerId(0x42);
  const Case cases[] = {
      {"all switches off", false, false, false, {}, {}, {"udx transport"}, 0},
      {"relay on without servers", true, false, false, {}, {K::circuitRelay}, {"udx transport"}, 0},
      {"relay on with a server", true, false, false, {relay}, {K::circuitRelay}, {"udx transport"}, 1},
      {"hole punching", false, true, false, {}, {K::holePunching}, {"udx transport", "STUN NAT detection"}, 0},
      // The AutoNAT client runs; only its server role would be unavailable.
      {"AutoNAT", false, false, true, {}, {K::autoNat}, {"udx transport"}, 0},
      {"all on",
       true,
       true,
       true,
       {relay},
       {K::circuitRelay, K::holePunching, K::autoNat},
       {"udx transport", "STUN NAT detection"},
       1},
  };
  for (const Case& c : cases) {
    WorkerWorld world;
    // Leaves the memory transport and its listen address out, so the list compared below is the
    // actor's own. The hosts are created but not started.
    NetworkBench bench(world, testing::dhtReplies(), [](const p2p::NetworkHostSettings& settings) {
      return std::make_shared<p2p::Host>(p2p::networkHostOptions(settings));
    });
    const auto created =
        bench.ask<internal::HostCreatedResponse>(createHost(c.relay, c.holePunching, c.autoNat, c.relays));
    ASSERT_TRUE(created && created->success) << c.name;
    const p2p::HostOptions& options = created->host->options();
    std::vector<K> kinds = base;
    kinds.insert(kinds.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(options.kinds(), kinds) << c.name;
    // An unavailable feature stays in the option list and is only reported here. The UDX transport
    // and its listen address are therefore present in each case although nothing serves them.
    EXPECT_EQ(created->host->unavailableOptions(), c.unavailable) << c.name;
    std::vector<std::string> listen;
    for (const auto& a : options.listenAddresses()) listen.push_back(a.toText());
    EXPECT_EQ(listen, (std::vector<std::string>{"/ip4/0.0.0.0/udp/0/udx", "/ip4/127.0.0.1/tcp/0"})) << c.name;
    // Each item holds one kind of option, and `get_if` gives null for the others. A missing option
    // would skip its checks silently, but the comparison of the kinds above has already shown
    // which ones are present.
    for (const p2p::HostOption& o : options.items()) {
      if (const auto* m = std::get_if<p2p::MultiplexerOption>(&o)) {
        EXPECT_EQ(m->protocol, "/yamux/1.0.0");
        EXPECT_EQ(m->maxStreams, 256u);
        EXPECT_EQ(m->initialStreamWindow, 262'144u);
        EXPECT_EQ(m->keepAliveInterval, Duration::seconds(30));
        EXPECT_EQ(m->streamOpenTimeout, Duration::seconds(10));
      }
      if (const auto* r = std::get_if<p2p::CircuitRelayOption>(&o)) {
        // Holds with an empty server list too: the relay switch alone turns this on, and the
        // servers only fill `staticRelays`.
        EXPECT_TRUE(r->autoRelay) << c.name;
        EXPECT_EQ(r->staticRelays.size(), c.staticRelays) << c.name;
      }
      if (const auto* n = std::get_if<p2p::AutoNatOption>(&o)) {
        EXPECT_FALSE(n->serverRole);
        EXPECT_EQ(n->firstProbeDelay, Duration::seconds(3));
        EXPECT_EQ(n->retryInterval, Duration::seconds(60));
        EXPECT_EQ(n->refreshInterval, Duration::seconds(300));
        EXPECT_EQ(n->serverWait, Duration::seconds(10));
        EXPECT_TRUE(n->ipv4Only);
      }
      if (const auto* h = std::get_if<p2p::HolePunchingOption>(&o)) {
        EXPECT_TRUE(h->stunNatDetection);
      }
    }
  }
}

// The host's AutoNAT verdict reaches the user-interface side as a status
// report of its own: after the first round of probes (3 seconds after the
// start; it would wait up to 10 seconds for a server while a dial is under
// way or a peer is still to be identified, but here nothing is, so
// "unknown" at once), and only when it changes.
TEST(NetworkActorTest, TheAutoNatVerdictIsReportedAfterTheFirstRoundAndOnChange) {
  WorkerWorld world;
  NetworkBench bench(world);
  const auto created = bench.ask<internal::HostCreatedResponse>(createHost(false, false, true));
  ASSERT_TRUE(created && created->success);
  ASSERT_TRUE(bench.ask<internal::HostStartedResponse>(std::make_shared<internal::StartHostCommand>())->success);
  // Reads the sent messages again on each call and skips status reports of other kinds, so a
  // report about peers would not disturb the comparison.
  const auto verdicts = [&] {
    std::vector<std::string> out;
    for (const P2PMessagePtr& m : world.sent) {
      const auto* status = dynamic_cast<const P2PStatusEvent*>(m.get());
      if (status == nullptr || status->status != p2p_status::kReachability) continue;
      out.push_back(status->data ? status->data->find("reachability")->asText() : "");
    }
    return out;
  };
  world.loop->advance(Duration::seconds(3) - Duration::milliseconds(1));
  EXPECT_TRUE(verdicts().empty());
  // Completes exactly 3 seconds since the start, the first probe delay; at 2999 ms nothing had
  // been told.
  world.loop->advance(Duration::milliseconds(1));
  EXPECT_EQ(verdicts(), std::vector<std::string>{"unknown"});
  // The later rounds find nothing new: nothing more is told.
  world.loop->advance(Duration::seconds(130));
  // At the 60-second retry interval, 130 seconds leave room for two more rounds, and still the
  // list holds one entry.
  EXPECT_EQ(verdicts(), std::vector<std::string>{"unknown"});
}

// Whether anything outside answers reaches the user-interface side as the
// number of peers connected, told at each change only: two peers dialling
// in count two, a second connection to one of them counts nothing more,
// and each hang-up counts down.
TEST(NetworkActorTest, ThePeersConnectedAreToldAtEachChange) {
  WorkerWorld world;
  NetworkBench bench(world);
  ASSERT_TRUE(bench.createAndStart()->success);
  // A report without a whole number under "peers" shows up as -1, which no real count can be, so
  // it fails the comparison instead of being passed over.
  const auto told = [&] {
    std::vector<std::int64_t> out;
    for (const P2PMessagePtr& m : world.sent) {
      const auto* status = dynamic_cast<const P2PStatusEvent*>(m.get());
      if (status == nullptr || status->status != p2p_status::kPeers) continue;
      const Value* peers = status->data ? status->data->find("peers") : nullptr;
      out.push_back(peers != nullptr && peers->isInt() ? peers->asInt() : -1);
    }
    return out;
  };
  EXPECT_TRUE(told().empty()) << "no peer yet, nothing to tell";
  const p2p::PeerId self = bench.actor->host()->peerId();
  auto first = testing::startedMemoryHost(*world.loop, *world.network, 9);
  auto second = testing::startedMemoryHost(*world.loop, *world.network, 10);
  // Running until idle after each dial lets the actor's host see the connection and the count go
  // out before the next peer dials, so the reports come one by one as 1, then 2.
  for (const auto& peer : {first, second}) {
    peer->peerStore().addAddress(self, bench.memoryAddress(), Duration::hours(1));
    world.loop->runUntilComplete(peer->dial(self, Duration::seconds(10)));
    world.loop->runUntilIdle();
  }
  EXPECT_EQ(told(), (std::vector<std::int64_t>{1, 2}));
  // Dialling directly with a given address opens a second connection although the first is still
  // up. The number of connections rises to three while the number of peers stays at two.
  const std::shared_ptr<p2p::Connection> extra =
      world.loop->runUntilComplete(first->dialDirect(self, {bench.memoryAddress()}, Duration::seconds(10)));
  world.loop->runUntilIdle();
  EXPECT_EQ(told(), (std::vector<std::int64_t>{1, 2})) << "a second connection to a peer is no new answer";
  extra->close();
  world.loop->runUntilIdle();
  EXPECT_EQ(told(), (std::vector<std::int64_t>{1, 2})) << "the peer is still connected";
  // The peer's side hangs up, so the actor learns of the loss from its host's connection events
  // and not from a command.
  second->hangUp(self);
  world.loop->runUntilIdle();
  EXPECT_EQ(told(), (std::vector<std::int64_t>{1, 2, 1}));
  first->hangUp(self);
  world.loop->runUntilIdle();
  // The return to 0 is reported like any other change; without it the user-interface side would go
  // on showing one connected peer.
  EXPECT_EQ(told(), (std::vector<std::int64_t>{1, 2, 1, 0}));
}

}  // namespace
}  // namespace qm::app::p2p_worker
