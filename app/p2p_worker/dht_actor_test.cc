#include "app/p2p_worker/dht_actor.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/p2p_worker/p2p_worker_test_support.h"
#include "platform/crypto/hash.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/kad_dht.h"
#include "platform/value/hex.h"

namespace qm::app::p2p_worker {
namespace {

using testing::WorkerWorld;

// The worker's host beside a loopback DHT of three server-mode nodes that
// know each other, and the DHT actor spawned in the world's system.
struct DhtWorld : WorkerWorld {
  struct Node {
    std::shared_ptr<p2p::Host> host;
    std::unique_ptr<p2p::KadDht> dht;
  };

  DhtWorld() {
    registerP2PIsolateMessageTypes();
    host = testing::startedMemoryHost(*loop, *network, 0x09);
    for (std::uint8_t seed = 1; seed <= 3; ++seed) {
      Node node;
      node.host = testing::startedMemoryHost(*loop, *network, seed);
      p2p::KadSettings settings;
      settings.clientMode = false;
      node.dht = std::make_unique<p2p::KadDht>(*node.host, settings);
      node.dht->start();
      nodes.push_back(std::move(node));
    }
    for (Node& a : nodes) {
      for (Node& b : nodes) {
        if (&a != &b) a.dht->addPeer(p2p::PeerRecord{b.host->peerId(), b.host->listenAddresses()});
      }
    }
    auto send = sendToMain();
    auto factory = [send] { return std::make_shared<DHTActor>(send); };
    ref = loop->runUntilComplete(system->spawn(DHTActor::kName, factory));
  }
  ~DhtWorld() {
    for (Node& n : nodes) n.dht->stop();
  }

  // "<address>/p2p/<id>" of a server node.
  std::string bootstrapEntry(std::size_t i) const {
    return nodes[i].host->listenAddresses().at(0).withPeerId(nodes[i].host->peerId()).toText();
  }
  std::vector<std::string> bootstrapEntries() const { return {bootstrapEntry(0), bootstrapEntry(1)}; }

  runtime::MessagePtr ask(runtime::MessagePtr message, Duration within = Duration::seconds(60)) {
    return loop->runUntilComplete(ref->ask(std::move(message), within));
  }
  template <class R>
  std::shared_ptr<const R> askFor(runtime::MessagePtr message) {
    return std::dynamic_pointer_cast<const R>(ask(std::move(message)));
  }
  bool create(std::vector<std::string> entries) {
    auto answer = askFor<internal::DHTCreatedResponse>(std::make_shared<internal::CreateDHTCommand>(host, entries));
    return answer && answer->success;
  }
  bool start() {
    auto answer = askFor<internal::DHTStartedResponse>(std::make_shared<internal::StartDHTCommand>());
    return answer && answer->success;
  }
  void running() {
    ASSERT_TRUE(create(bootstrapEntries()));
    ASSERT_TRUE(start());
    sent.clear();
  }
  std::optional<p2p::PeerRecord> lookup(const std::string& peerId) {
    auto answer = askFor<internal::LookupPeerResponse>(std::make_shared<internal::LookupPeerRequest>(peerId));
    EXPECT_TRUE(answer);
    return answer ? answer->record : std::nullopt;
  }
  void tell(runtime::MessagePtr message) {
    ref->tell(std::move(message));
    loop->runUntilComplete(delay(Duration::seconds(30)));
  }
  template <class T>
  std::vector<const T*> sentOf() const {
    std::vector<const T*> out;
    for (const P2PMessagePtr& m : sent) {
      if (const auto* t = dynamic_cast<const T*>(m.get())) out.push_back(t);
    }
    return out;
  }

  std::shared_ptr<p2p::Host> host;
  std::deque<Node> nodes;
  std::shared_ptr<runtime::LocalActorRef> ref;
};

crypto::Bytes textBytes(std::string_view text) { return crypto::Bytes(text.begin(), text.end()); }

TEST(DHTActor, EachCaseAnswersAsItShould) {
  struct Case {
    const char* name;
    std::function<void(DhtWorld&)> check;
  };
  const Case cases[] = {
      {"a lookup before start answers no record at once",
       [](DhtWorld& w) {
         ASSERT_TRUE(w.create(w.bootstrapEntries()));
         const Duration before = w.loop->now();
         EXPECT_FALSE(w.lookup(w.nodes[1].host->peerId().toText()));
         EXPECT_EQ(w.loop->now(), before);
         EXPECT_FALSE(w.logs.contains("Looking up peer"));
       }},
      {"a start without creation answers DHT not created",
       [](DhtWorld& w) {
         auto answer =
             w.askFor<internal::DHTStartedResponse>(std::make_shared<internal::StartDHTCommand>());
         ASSERT_TRUE(answer);
         EXPECT_FALSE(answer->success);
         EXPECT_EQ(answer->error, "DHT not created");
         EXPECT_TRUE(w.logged("[DHTActor] ❌ Cannot start - DHT not created"));
       }},
      {"a start answers after the bootstrap and 2 more seconds",
       [](DhtWorld& w) {
         ASSERT_TRUE(w.create(w.bootstrapEntries()));
         Future<runtime::MessagePtr> answer =
             w.ref->ask(std::make_shared<internal::StartDHTCommand>(), Duration::seconds(60));
         w.loop->runUntilIdle();
         EXPECT_TRUE(w.logged("[DHTActor] 🔄 Bootstrapping DHT (this may take a few seconds)..."));
         w.loop->advance(Duration::milliseconds(1999));
         EXPECT_FALSE(answer.isCompleted());
         w.loop->advance(Duration::milliseconds(1));
         ASSERT_TRUE(answer.isCompleted());
         const auto started = std::dynamic_pointer_cast<const internal::DHTStartedResponse>(answer.get());
         ASSERT_TRUE(started);
         EXPECT_TRUE(started->success);
         EXPECT_TRUE(w.logged("[DHTActor] ✅ DHT started and bootstrapped"));
         // The bootstrap filled the client's table: a lookup finds a node.
         const auto found = w.lookup(w.nodes[2].host->peerId().toText());
         ASSERT_TRUE(found);
         EXPECT_EQ(found->addresses, w.nodes[2].host->listenAddresses());
       }},
      {"a service name's key is the SHA-256 of its UTF-8 bytes behind 0x01 0x12 0x12 0x20",
       [](DhtWorld&) {
         // SHA-256 of "abc", from FIPS 180-2.
         EXPECT_EQ(hexEncode(DHTActor::serviceNameToCid("abc")),
                   "01121220ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
         const std::string name = "müşteri-hizmeti";
         const crypto::Bytes32 digest = crypto::sha256(textBytes(name));
         crypto::Bytes expected = {0x01, 0x12, 0x12, 0x20};
         expected.insert(expected.end(), digest.begin(), digest.end());
         EXPECT_EQ(DHTActor::serviceNameToCid(name), expected);
       }},
      {"a provider search that finds none answers an empty list with the command's id",
       [](DhtWorld& w) {
         w.running();
         auto command = std::make_shared<DHTFindProvidersCommand>(DHTFindProvidersKeys{.serviceName = "nobody"});
         w.tell(command);
         const auto found = w.sentOf<DHTProvidersFoundEvent>();
         ASSERT_EQ(found.size(), 1u);
         EXPECT_EQ(found[0]->messageId(), command->messageId());
         EXPECT_EQ(found[0]->serviceName, "nobody");
         EXPECT_TRUE(found[0]->providers.empty());
         EXPECT_TRUE(w.logged("[DHTActor] ✅ Found 0 providers for nobody"));
       }},
      {"a find-peer while stopped answers an empty address list, not an error",
       [](DhtWorld& w) {
         w.running();
         w.ask(std::make_shared<internal::StopDHTCommand>());
         const std::string peer = w.nodes[1].host->peerId().toText();
         w.tell(std::make_shared<FindPeerCommand>(PeerIdKeys{.peerId = peer}));
         const auto found = w.sentOf<PeerDiscoveredEvent>();
         ASSERT_EQ(found.size(), 1u);
         EXPECT_EQ(found[0]->peerId, peer);
         EXPECT_TRUE(found[0]->addresses.empty());
         EXPECT_TRUE(w.sentOf<P2PStatusEvent>().empty());
       }},
      {"a find-peer while running answers the peer's addresses under a fresh id",
       [](DhtWorld& w) {
         w.running();
         const std::string peer = w.nodes[2].host->peerId().toText();
         auto command = std::make_shared<FindPeerCommand>(PeerIdKeys{.peerId = peer});
         w.tell(command);
         const auto found = w.sentOf<PeerDiscoveredEvent>();
         ASSERT_EQ(found.size(), 1u);
         EXPECT_NE(found[0]->messageId(), command->messageId());
         EXPECT_EQ(found[0]->addresses, (std::vector<std::string>{w.nodes[2].host->listenAddresses().at(0).toText()}));
       }},
      {"with the DHT disabled the actor has no client: no record, and start fails",
       [](DhtWorld& w) {
         EXPECT_FALSE(w.lookup(w.nodes[0].host->peerId().toText()));
         EXPECT_FALSE(w.start());
         w.tell(std::make_shared<DHTFindProvidersCommand>(DHTFindProvidersKeys{.serviceName = "svc"}));
         ASSERT_EQ(w.sentOf<DHTProvidersFoundEvent>().size(), 1u);
         EXPECT_TRUE(w.sentOf<DHTProvidersFoundEvent>()[0]->providers.empty());
       }},
      {"providers found are listed and their addresses kept in the peer store",
       [](DhtWorld& w) {
         const crypto::Bytes cid = DHTActor::serviceNameToCid("relay-mailbox");
         const crypto::Bytes key(cid.begin() + 2, cid.end());
         const p2p::PeerId provider = p2p::KeyPair::fromSeed(crypto::Bytes(32, 0x77)).peerId();
         const p2p::Multiaddr address = p2p::Multiaddr::fromText("/memory/7777");
         for (auto& n : w.nodes) n.dht->addProvider(key, p2p::PeerRecord{provider, {address}});
         w.running();
         auto command = std::make_shared<DHTFindProvidersCommand>(
             DHTFindProvidersKeys{.serviceName = "relay-mailbox", .limit = 5});
         w.tell(command);
         const auto found = w.sentOf<DHTProvidersFoundEvent>();
         ASSERT_EQ(found.size(), 1u);
         EXPECT_EQ(found[0]->messageId(), command->messageId());
         ASSERT_EQ(found[0]->providers.size(), 1u);
         EXPECT_EQ(Value(found[0]->providers[0]),
                   Value::map({{"peerId", provider.toText()}, {"addresses", Value::list({"/memory/7777"})}}));
         EXPECT_EQ(w.host->peerStore().addresses(provider), (std::vector<p2p::Multiaddr>{address}));
         EXPECT_TRUE(w.logged("[DHTActor]    ✅ Added 1 address(es) to peerstore for " +
                              provider.toText().substr(0, 12) + "..."));
       }},
      {"a bootstrap entry without a peer id fails the creation",
       [](DhtWorld& w) {
         auto answer = w.askFor<internal::DHTCreatedResponse>(std::make_shared<internal::CreateDHTCommand>(
             w.host, std::vector<std::string>{w.nodes[0].host->listenAddresses().at(0).toText()}));
         ASSERT_TRUE(answer);
         EXPECT_FALSE(answer->success);
         ASSERT_TRUE(answer->error);
         EXPECT_NE(answer->error->find("no peer id"), std::string::npos) << *answer->error;
         EXPECT_FALSE(w.start());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DhtWorld world;
    c.check(world);
  }
}

TEST(DHTActor, ALookupOfAnUnknownPeerAnswersNoneAndLogsWhy) {
  DhtWorld world;
  world.running();
  EXPECT_FALSE(world.lookup("not-a-peer-id"));
  EXPECT_TRUE(world.logged("[DHTActor] ℹ️  This usually means the peer is not in the DHT routing table"));
}

}  // namespace
}  // namespace qm::app::p2p_worker
