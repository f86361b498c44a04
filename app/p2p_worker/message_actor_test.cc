/*
 * Plays command sequences against two actors on connected in-memory hosts and checks the status
 * events, topic events and log lines that come out. PubSubWorld builds both sides; the cases drive
 * them with ask for commands that get a response and with tell for those that report through
 * status events. Most cases clear `sent` after the set-up, so that the expectations see only what
 * the last step produced.
 */
#include "app/p2p_worker/message_actor.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/p2p_worker/p2p_worker_test_support.h"
#include "platform/p2p/gossipsub.h"
#include "platform/p2p/key_pair.h"
#include "platform/value/json.h"

namespace qm::app::p2p_worker {
namespace {

using testing::WorkerWorld;

// Two workers' hosts, connected, each with its publish-subscribe actor
// ("a" publishes, "b" subscribes).
struct PubSubWorld : WorkerWorld {
  struct Side {
    std::shared_ptr<p2p::Host> host;
    std::shared_ptr<const p2p::KeyPair> keys;
    std::shared_ptr<runtime::LocalActorRef> ref;
  };

  PubSubWorld() {
    registerP2PIsolateMessageTypes();
    a = side(0x31, "message-actor-a");
    b = side(0x32, "message-actor-b");
    // The address must be in a's peer store before the dial, which names b by peer id alone. Its
    // one hour far outlasts the few seconds of virtual time a case uses.
    a.host->peerStore().addAddress(b.host->peerId(), b.host->listenAddresses().at(0), Duration::hours(1));
    loop->runUntilComplete(a.host->dial(b.host->peerId(), Duration::seconds(5)));
  }

  Side side(std::uint8_t seed, const std::string& name) {
    Side s;
    s.host = testing::startedMemoryHost(*loop, *network, seed);
    // The key is made from thirty-two copies of the seed byte that the host was also given. The
    // two identities must agree, because a case expects senderPeerId, the signer, to equal the
    // host's peer id.
    s.keys = std::make_shared<const p2p::KeyPair>(p2p::KeyPair::fromSeed(crypto::Bytes(32, seed)));
    auto send = sendToMain();
    auto factory = [send] { return std::make_shared<MessageActor>(send); };
    s.ref = loop->runUntilComplete(system->spawn(name, factory));
    return s;
  }
  // Only for commands whose handler answers: publish, subscribe and send ignore replyTo, so asking
  // them would run into the 30-second limit.
  runtime::MessagePtr ask(Side& s, runtime::MessagePtr m) {
    return loop->runUntilComplete(s.ref->ask(std::move(m), Duration::seconds(30)));
  }
  void created(Side& s) { ask(s, std::make_shared<internal::CreatePubSubCommand>(s.host, s.keys)); }
  void running(Side& s) {
    created(s);
    ask(s, std::make_shared<internal::StartPubSubCommand>());
  }
  std::shared_ptr<p2p::GossipSub> service(Side& s) {
    return std::dynamic_pointer_cast<const internal::GetPubSubResponse>(ask(s, std::make_shared<internal::GetPubSubCommand>()))
        ->pubSub;
  }
  // Tells and lets the meshes settle (heartbeats on the virtual clock).
  void tell(Side& s, runtime::MessagePtr m) {
    s.ref->tell(std::move(m));
    loop->runUntilIdle();
    loop->advance(Duration::seconds(3));
  }
  // The pointers refer to events owned by `sent`, so they are good only until a case clears it.
  std::vector<const TopicMessageEvent*> topicMessages() const {
    std::vector<const TopicMessageEvent*> out;
    for (const P2PMessagePtr& m : sent) {
      if (const auto* t = dynamic_cast<const TopicMessageEvent*>(m.get())) out.push_back(t);
    }
    return out;
  }

  Side a;
  Side b;
};

const std::string kTopic = "/quillmoor/test-topic";

std::shared_ptr<SubscribeTopicCommand> subscribe() {
  return std::make_shared<SubscribeTopicCommand>(TopicKeys{.topic = kTopic});
}
std::shared_ptr<PublishToTopicCommand> publish(ValueMap data) {
  return std::make_shared<PublishToTopicCommand>(PublishToTopicKeys{.topic = kTopic, .data = std::move(data)});
}

TEST(MessageActor, EachCaseBehavesAsItShould) {
  struct Case {
    const char* name;
    std::function<void(PubSubWorld&)> check;
  };
  const Case cases[] = {
      {"publishing before start answers PubSub not available and sends nothing",
       [](PubSubWorld& w) {
         // Created but not started: pubSub_ is set while started_ is false, so the refusal comes
         // from the flag.
         w.created(w.a);
         w.sent.clear();
         w.tell(w.a, publish(testing::mapOf({{"n", 1}})));
         EXPECT_EQ(w.statuses(), (std::vector<std::string>{"error: PubSub not available"}));
       }},
      {"a published map reaches a subscriber of another worker as {raw: its JSON text}",
       [](PubSubWorld& w) {
         w.running(w.a);
         w.running(w.b);
         w.tell(w.b, subscribe());
         w.sent.clear();
         const ValueMap data = testing::mapOf({{"kind", "hello"}, {"n", 7}});
         // The mesh delivers at once, before any heartbeat.
         const DateTime published = w.loop->wallNow().toLocal();
         w.tell(w.a, publish(data));
         EXPECT_EQ(w.statuses(), (std::vector<std::string>{"topic_published: Published to topic: " + kTopic}));
         const auto got = w.topicMessages();
         ASSERT_EQ(got.size(), 1u);
         EXPECT_EQ(got[0]->topic, kTopic);
         EXPECT_EQ(got[0]->senderPeerId, w.a.host->peerId().toText());
         EXPECT_EQ(Value(got[0]->data), Value::map({{"raw", jsonEncode(Value(data))}}));
         // The expected time was read before tell, which moves the clock on by three seconds, so
         // this holds only if the event was stamped on arrival.
         EXPECT_EQ(got[0]->receivedAt, published);
         EXPECT_FALSE(got[0]->receivedAt.isUtc());
       }},
      {"a payload that is not UTF-8 produces no event",
       [](PubSubWorld& w) {
         w.running(w.a);
         w.running(w.b);
         w.tell(w.b, subscribe());
         w.sent.clear();
         // Published on the service directly, since the actor's own publish sends JSON text. The
         // bytes 0xff and 0xfe occur nowhere in valid UTF-8.
         w.service(w.a)->publish(kTopic, crypto::Bytes{0x7b, 0xff, 0xfe, 0x7d});
         w.loop->runUntilIdle();
         w.loop->advance(Duration::seconds(3));
         EXPECT_TRUE(w.topicMessages().empty());
         // Shows that the payload arrived and was refused; the empty list alone would also fit a
         // message that was never delivered.
         EXPECT_TRUE(w.logs.contains("[MessageActor] ⚠️  Error handling topic message: "));
       }},
      {"after a stop nothing is forwarded, while GetPubSub still hands out the same service",
       [](PubSubWorld& w) {
         w.running(w.a);
         w.running(w.b);
         w.tell(w.b, subscribe());
         const auto before = w.service(w.b);
         w.ask(w.b, std::make_shared<internal::StopPubSubCommand>());
         w.sent.clear();
         w.tell(w.a, publish(testing::mapOf({{"n", 2}})));
         EXPECT_TRUE(w.topicMessages().empty());
         EXPECT_EQ(w.service(w.b), before);
         // Rules out that the equality above merely compared two null pointers.
         EXPECT_NE(before, nullptr);
         // A subscription made while stopped is refused.
         w.sent.clear();
         w.tell(w.b, subscribe());
         EXPECT_EQ(w.statuses(), (std::vector<std::string>{"error: PubSub not available"}));
       }},
      {"a second subscription to a topic forwards each message once",
       [](PubSubWorld& w) {
         w.running(w.a);
         w.running(w.b);
         w.tell(w.b, subscribe());
         w.tell(w.b, subscribe());
         w.sent.clear();
         w.tell(w.a, publish(testing::mapOf({{"n", 3}})));
         EXPECT_EQ(w.topicMessages().size(), 1u);
       }},
      {"a direct send is answered as not implemented and logs the payload's size, not its content",
       [](PubSubWorld& w) {
         w.running(w.a);
         w.sent.clear();
         w.tell(w.a, std::make_shared<SendMessageCommand>(SendMessageKeys{
                         .recipientPeerId = "12D3KooWPeer", .topic = "", .payload = testing::mapOf({{"secret", "hunter2"}})}));
         EXPECT_EQ(w.statuses(), (std::vector<std::string>{"info: Direct messaging not yet implemented"}));
         // The 20 bytes are {"secret":"hunter2"}: two braces, 8 for the quoted key, a colon and 9
         // for the quoted value.
         EXPECT_TRUE(w.logged("[MessageActor] 📤 Send message to 12D3KooWPeer: payload of 20 bytes"));
         EXPECT_FALSE(w.logs.contains("hunter2"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PubSubWorld world;
    // An ASSERT that fails inside a check returns from that lambda only, so the remaining cases
    // still run, each in a fresh world.
    c.check(world);
  }
}

}  // namespace
}  // namespace qm::app::p2p_worker
