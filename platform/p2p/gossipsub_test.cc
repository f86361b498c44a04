#include "platform/p2p/gossipsub.h"

#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/p2p/byte_channel.h"
#include "platform/p2p/gossipsub_rpc.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"
#include "platform/p2p/memory_host_fixture.h"

namespace qm::p2p {
namespace {

constexpr char kTopic[] = "/quillmoor-test/topic";

// Everything a subscription delivers, as it comes.
Future<void> gossipCollect(StreamSubscription<PubsubMessage>* subscription, std::vector<PubsubMessage>* out) {
  while (auto m = co_await subscription->next()) out->push_back(std::move(*m));
}

Future<void> gossipWriteRpc(std::shared_ptr<Stream> stream, PubsubRpc rpc) {
  crypto::Bytes framed = lengthPrefixed(encodePubsubRpc(rpc));
  co_await stream->write(std::move(framed));
}

class GossipSubTest : public MemoryHostFixture {
 protected:
  struct Node {
    std::shared_ptr<KeyPair> keys;
    std::unique_ptr<Host> host;
    std::unique_ptr<GossipSub> pubsub;
    std::unique_ptr<StreamSubscription<PubsubMessage>> subscription;
    std::vector<PubsubMessage> received;
  };

  void SetUp() override {
    for (std::uint8_t i = 1; i <= 5; ++i) makeNode(i);
    // Every node connected to every other.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      for (std::size_t j = i + 1; j < nodes.size(); ++j) {
        introduce(*nodes[i].host, *nodes[j].host);
        run(nodes[i].host->dial(nodes[j].host->peerId(), Duration::seconds(5)));
      }
    }
    loop->runUntilIdle();
  }

  void TearDown() override {
    for (Node& n : nodes) {
      if (n.subscription) n.subscription->cancel();
    }
    loop->runUntilIdle();
  }

  Node& makeNode(std::uint8_t seed) {
    Node n;
    HostOptions options = memoryHostOptions(*network, seed);
    n.keys = std::make_shared<KeyPair>(options.keyPair());
    n.host = std::make_unique<Host>(std::move(options));
    run(n.host->start());
    n.pubsub = std::make_unique<GossipSub>(*n.host, *n.keys);
    n.pubsub->start();
    nodes.push_back(std::move(n));
    return nodes.back();
  }

  void subscribe(Node& n) {
    n.subscription = std::make_unique<StreamSubscription<PubsubMessage>>(n.pubsub->subscribe(kTopic));
    unawaited(gossipCollect(n.subscription.get(), &n.received));
  }

  // Lets subscriptions spread and meshes form.
  void settle() { loop->advance(Duration::seconds(3)); }

  std::deque<Node> nodes;
};

TEST_F(GossipSubTest, APublishedMessageReachesEverySubscriberOnceWithItsSigner) {
  for (Node& n : nodes) subscribe(n);
  settle();
  EXPECT_GE(nodes[0].pubsub->meshPeers(kTopic).size(), 4u);
  EXPECT_EQ(nodes[0].pubsub->publish(kTopic, textBytes("hello, mesh")), 4u);
  // Gossip rounds afterwards bring no second copy.
  loop->advance(Duration::seconds(10));
  EXPECT_TRUE(nodes[0].received.empty());
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    ASSERT_EQ(nodes[i].received.size(), 1u) << i;
    const PubsubMessage& m = nodes[i].received[0];
    EXPECT_EQ(m.from, nodes[0].host->peerId());
    EXPECT_EQ(m.topic, kTopic);
    EXPECT_EQ(bytesText(m.data), "hello, mesh");
    EXPECT_EQ(m.seqno.size(), 8u);
  }
  // A second message is a new one.
  nodes[3].pubsub->publish(kTopic, textBytes("again"));
  loop->advance(Duration::seconds(2));
  EXPECT_EQ(nodes[0].received.size(), 1u);
  EXPECT_EQ(nodes[1].received.size(), 2u);
}

TEST_F(GossipSubTest, ACancelledSubscriptionReceivesNothingMoreAndALaterOneGetsLaterMessages) {
  for (std::size_t i = 0; i < 4; ++i) subscribe(nodes[i]);
  settle();
  nodes[2].subscription->cancel();
  settle();
  nodes[0].pubsub->publish(kTopic, textBytes("first"));
  loop->advance(Duration::seconds(2));
  EXPECT_TRUE(nodes[2].received.empty());
  EXPECT_EQ(nodes[1].received.size(), 1u);
  const auto peers = nodes[0].pubsub->topicPeers(kTopic);
  EXPECT_EQ(std::find(peers.begin(), peers.end(), nodes[2].host->peerId()), peers.end());

  // The fifth joins now: it gets what is published from now on only.
  subscribe(nodes[4]);
  settle();
  nodes[1].pubsub->publish(kTopic, textBytes("second"));
  loop->advance(Duration::seconds(2));
  ASSERT_EQ(nodes[4].received.size(), 1u);
  EXPECT_EQ(bytesText(nodes[4].received[0].data), "second");
}

TEST_F(GossipSubTest, ForgedMessagesAreDeliveredToNoOneAndNotForwarded) {
  for (Node& n : nodes) subscribe(n);
  settle();
  const KeyPair attacker = KeyPair::fromSeed(crypto::Bytes(32, 66));
  Host evil(memoryHostOptions(*network, 66));
  run(evil.start());
  evil.setHandler(kGossipSubProtocol, [](std::shared_ptr<Stream>) {});
  introduce(evil, *nodes[1].host);
  const auto stream = run(evil.newStream(nodes[1].host->peerId(), {kGossipSubProtocol}, Duration::seconds(5)));

  auto message = [&](const std::string& text, std::uint8_t seq) {
    PubsubWireMessage m;
    m.topic = kTopic;
    m.data = textBytes(text);
    m.seqno = crypto::Bytes(8, seq);
    return m;
  };
  // Another peer's "from" with the attacker's signature.
  PubsubWireMessage impersonated = message("as node 0", 1);
  signPubsubMessage(impersonated, attacker);
  impersonated.from = nodes[0].host->peerId().multihash();
  // No signature at all.
  PubsubWireMessage unsigned_ = message("unsigned", 2);
  unsigned_.from = attacker.peerId().multihash();
  // Data changed after signing.
  PubsubWireMessage altered = message("original", 3);
  signPubsubMessage(altered, attacker);
  altered.data = textBytes("altered");
  // The attacker's key sent along for node 0's id.
  PubsubWireMessage wrongKey = message("wrong key", 4);
  signPubsubMessage(wrongKey, attacker);
  wrongKey.from = nodes[0].host->peerId().multihash();
  wrongKey.key = attacker.publicKeyProto();

  PubsubRpc forged;
  forged.subscriptions.push_back({true, kTopic});
  forged.messages = {impersonated, unsigned_, altered, wrongKey};
  run(gossipWriteRpc(stream, forged));
  loop->advance(Duration::seconds(5));
  for (const Node& n : nodes) EXPECT_TRUE(n.received.empty());

  // A forged copy sent ahead of a real message, under the real one's sender
  // and sequence number, does not keep the real one out.
  PubsubWireMessage ahead = message("forged first", 9);
  signPubsubMessage(ahead, attacker);
  ahead.from = nodes[0].host->peerId().multihash();
  ahead.seqno = crypto::Bytes{0, 0, 0, 0, 0, 0, 0, 42};
  PubsubRpc early;
  early.messages = {ahead};
  run(gossipWriteRpc(stream, early));
  loop->advance(Duration::seconds(1));
  PubsubWireMessage real = message("the real one", 9);
  real.seqno = ahead.seqno;
  signPubsubMessage(real, *nodes[0].keys);
  PubsubRpc genuine;
  genuine.messages = {real};
  run(gossipWriteRpc(stream, genuine));
  loop->advance(Duration::seconds(2));
  for (std::size_t i = 1; i < nodes.size(); ++i) {
    ASSERT_EQ(nodes[i].received.size(), 1u) << i;
    EXPECT_EQ(bytesText(nodes[i].received[0].data), "the real one") << i;
    nodes[i].received.clear();
  }

  // The same path carries a message the attacker signs as itself.
  PubsubWireMessage honest = message("signed by its sender", 5);
  signPubsubMessage(honest, attacker);
  PubsubRpc fair;
  fair.messages = {honest};
  run(gossipWriteRpc(stream, fair));
  loop->advance(Duration::seconds(2));
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    ASSERT_EQ(nodes[i].received.size(), 1u) << i;
    EXPECT_EQ(nodes[i].received.back().from, attacker.peerId());
  }
}

TEST_F(GossipSubTest, PublishingWithNoPeerOnTheTopicFailsAndSendsNothing) {
  try {
    nodes[0].pubsub->publish("/nobody/listens", textBytes("x"));
    FAIL() << "expected an error";
  } catch (const NamedError& e) {
    EXPECT_EQ(e.name(), "PublishError");
  }
  // Publishing to a topic others joined without joining it (fanout).
  subscribe(nodes[1]);
  settle();
  EXPECT_EQ(nodes[0].pubsub->publish(kTopic, textBytes("from outside")), 1u);
  loop->advance(Duration::seconds(1));
  EXPECT_EQ(nodes[1].received.size(), 1u);
}

// Reads RPCs from `stream` until it ends, counting the messages they carry.
Future<void> gossipCountMessages(std::shared_ptr<Stream> stream, std::size_t* count) {
  try {
    auto reader = std::make_shared<BufferedReader>(streamChannel(stream));
    for (;;) {
      const crypto::Bytes body = co_await readLengthPrefixed(reader, 1 << 22, "RPC");
      *count += decodePubsubRpc(body).messages.size();
    }
  } catch (const std::exception&) {
  }
}

TEST_F(GossipSubTest, AMessageAskedForManyTimesInOneRpcIsGivenOnce) {
  subscribe(nodes[0]);
  subscribe(nodes[1]);
  settle();
  nodes[1].pubsub->publish(kTopic, textBytes("cached"));
  loop->advance(Duration::milliseconds(10));
  ASSERT_EQ(nodes[0].received.size(), 1u);
  const crypto::Bytes id = [&] {
    PubsubWireMessage m;
    m.from = nodes[1].host->peerId().multihash();
    m.seqno = nodes[0].received[0].seqno;
    return pubsubMessageId(m);
  }();

  Host asker(memoryHostOptions(*network, 88));
  run(asker.start());
  std::size_t given = 0;
  std::vector<std::shared_ptr<Stream>> held;
  asker.setHandler(kGossipSubProtocol, [&](std::shared_ptr<Stream> s) {
    held.push_back(s);
    unawaited(gossipCountMessages(std::move(s), &given));
  });
  introduce(asker, *nodes[0].host);
  const auto stream = run(asker.newStream(nodes[0].host->peerId(), {kGossipSubProtocol}, Duration::seconds(5)));
  PubsubRpc greedy;
  greedy.control.iwant.assign(3000, id);
  run(gossipWriteRpc(stream, greedy));
  loop->advance(Duration::milliseconds(10));
  EXPECT_EQ(given, 1u);
  stream->reset();
  for (auto& s : held) s->reset();
  loop->runUntilIdle();
}

TEST_F(GossipSubTest, APeerThatNeverReadsHasItsQueueBounded) {
  subscribe(nodes[0]);
  settle();
  // A peer that subscribes and grafts, then never reads what it is sent.
  Host silent(memoryHostOptions(*network, 77));
  run(silent.start());
  std::vector<std::shared_ptr<Stream>> held;
  silent.setHandler(kGossipSubProtocol, [&](std::shared_ptr<Stream> s) { held.push_back(std::move(s)); });
  introduce(silent, *nodes[0].host);
  const auto stream = run(silent.newStream(nodes[0].host->peerId(), {kGossipSubProtocol}, Duration::seconds(5)));
  PubsubRpc join;
  join.subscriptions.push_back({true, kTopic});
  join.control.graft.push_back(kTopic);
  run(gossipWriteRpc(stream, join));
  loop->runUntilIdle();
  const crypto::Bytes kilobyte(1024, 0x42);
  for (int i = 0; i < 2000; ++i) {
    nodes[0].pubsub->publish(kTopic, kilobyte);
    loop->runUntilIdle();
  }
  EXPECT_GT(nodes[0].pubsub->droppedRpcs(), 0u);
  // What is buffered for it stays within the stream's window and the queue.
  EXPECT_LE(network->bufferedHighWater(), 1024u * 1024u);
}

}  // namespace
}  // namespace qm::p2p
