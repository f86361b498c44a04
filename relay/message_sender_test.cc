#include "relay/message_sender.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"
#include "platform/p2p/memory_host_fixture.h"
#include "testing/fake_relay_server.h"

namespace qm::relay {
namespace {

class MessageSenderTest : public p2p::MemoryHostFixture {
 protected:
  void SetUp() override {
    client = makeHost(1);
    selector = std::make_unique<ServerSelector>(*client);
    for (std::uint8_t i = 0; i < 2; ++i) {
      hosts.push_back(makeHost(static_cast<std::uint8_t>(20 + i)));
      servers.push_back(std::make_unique<qm::testing::FakeRelayServer>(*hosts.back()));
      selector->registerServerAddress(hosts.back()->peerId(), hosts.back()->listenAddresses().at(0));
    }
  }

  MessageSender sender(std::vector<std::size_t> which) {
    SFClientConfig config;
    config.messageTimeout = Duration::seconds(5);
    std::int64_t priority = 1;
    for (std::size_t i : which) config.servers.push_back(SFServerPreference{hosts[i]->peerId(), priority++, 50});
    return MessageSender(*client, config, *selector);
  }

  Future<SendResult> send(MessageSender& s, std::optional<std::string> folder = std::nullopt) {
    return s.sendMessage(std::move(folder), p2p::textBytes("hello"), false, MessagePriority::normal, recipient);
  }

  std::unique_ptr<p2p::Host> client;
  std::unique_ptr<ServerSelector> selector;
  std::vector<std::unique_ptr<p2p::Host>> hosts;
  std::vector<std::unique_ptr<qm::testing::FakeRelayServer>> servers;
  p2p::PeerId recipient = p2p::KeyPair::fromSeed(crypto::Bytes(32, 9)).peerId();
};

TEST_F(MessageSenderTest, AServerThatStoresGivesItsIdAndTheConnectionIsProtected) {
  MessageSender s = sender({0});
  const SendResult result = run(send(s, std::string("work")));
  ASSERT_TRUE(result.success);
  EXPECT_EQ(result.server, hosts[0]->peerId());
  const auto stored = servers[0]->mailbox(recipient, "work");
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(result.messageId, stored[0].message.messageId);
  EXPECT_EQ(stored[0].message.senderPeerId, client->peerId());
  EXPECT_EQ(stored[0].message.hopCount, 0);
  EXPECT_EQ(stored[0].message.flags.value, 0);
  EXPECT_EQ(servers[0]->submissions(), 1u);
  EXPECT_TRUE(client->connectionManager().tags(hosts[0]->peerId()).contains("bellwake-sf-server"));
}

TEST_F(MessageSenderTest, ARefusalIsFinalWithoutRetryOrMark) {
  struct Case {
    std::optional<std::string> text;
    const char* expected;
  };
  const Case cases[] = {{std::string("mailbox full"), "mailbox full"}, {std::nullopt, "Store failed"}};
  for (const Case& c : cases) {
    servers[0]->refuseStores(c.text);
    MessageSender s = sender({0, 1});
    const std::size_t before = servers[0]->submissions();
    const SendResult result = run(send(s));
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.error, c.expected);
    EXPECT_EQ(servers[0]->submissions(), before + 1);
    EXPECT_EQ(servers[1]->submissions(), 0u);
    EXPECT_FALSE(selector->isMarked(hosts[0]->peerId()));
  }
}

TEST_F(MessageSenderTest, FailuresAreRetriedOnTheNextServerAfterASecond) {
  servers[0]->breakFrames(true);
  MessageSender s = sender({0, 1});
  const Duration started = loop->now();
  const SendResult result = run(send(s));
  ASSERT_TRUE(result.success);
  EXPECT_EQ(result.server, hosts[1]->peerId());
  EXPECT_EQ(loop->now() - started, Duration::seconds(1));
  EXPECT_TRUE(selector->isMarked(hosts[0]->peerId()));
}

TEST_F(MessageSenderTest, NoServerOrOnlyATimedOutOneEndsWithNoAvailableServers) {
  {
    MessageSender s = sender({});
    const Duration started = loop->now();
    const SendResult result = run(send(s));
    EXPECT_EQ(result.error, "No available S&F servers");
    EXPECT_EQ(loop->now() - started, Duration::seconds(3));  // waits of 1 and 2 seconds
  }
  servers[0]->answerAfter(Duration::seconds(60));
  MessageSender s = sender({0});
  const Duration started = loop->now();
  const SendResult result = run(send(s));
  EXPECT_EQ(result.error, "No available S&F servers");
  // The first attempt times out after 5 seconds and marks the server; the
  // next two find none.
  EXPECT_EQ(loop->now() - started, Duration::seconds(8));
}

}  // namespace
}  // namespace qm::relay
