// The relay client and the loopback server as two of our hosts over TCP on
// 127.0.0.1: submission, retrieval and a notification, as on the in-memory
// network.

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/tcp_transport.h"
#include "relay/sf_client.h"
#include "testing/fake_relay_server.h"

namespace qm::relay {
namespace {

// Starts two hosts, attaches the fake server to one and a client to the other, then sends one
// message, reads it back and waits for its push. The one-byte seed decides a host's keys, and the
// test repeats the client host's seed, 50, for the encryptor so that both belong to one identity.
// The client writes to its own mailbox, so one client is sender and reader.
std::unique_ptr<p2p::Host> relayTcpHost(std::uint8_t seed) {
  return std::make_unique<p2p::Host>(p2p::tcpHostOptions(p2p::seededKeyPair(seed)));
}

TEST(SFClientTcpTest, SubmissionRetrievalAndANotificationOverTcp) {
  auto loop = EventLoop::createVirtual();
  auto clientHost = relayTcpHost(50);
  auto serverHost = relayTcpHost(51);
  loop->runUntilComplete(clientHost->start());
  loop->runUntilComplete(serverHost->start());
  qm::testing::FakeRelayServer server(*serverHost);
  server.notifyOnStore(true);
  p2p::introduce(*serverHost, *clientHost);

  SFClientConfig config;
  config.servers = {SFServerPreference{serverHost->peerId(), 1, 50}};
  auto encryptor = std::make_shared<PayloadEncryptor>(ed25519SeedToX25519(crypto::Bytes(32, 50)));
  SFClient client(config, encryptor, *clientHost, nullptr);
  // Comes after the server host's start, because at(0) throws when the host has no listen address
  // yet.
  client.serverSelector().registerServerAddress(serverHost->peerId(), serverHost->listenAddresses().at(0));
  loop->runUntilComplete(client.start());
  std::vector<MailboxNotification> pushed;
  // The listener appends to pushed by reference, so the vector is declared first and the listening
  // is cancelled before it goes away.
  auto listening = client.notifications().listen([&](const MailboxNotification& n) { pushed.push_back(n); });

  const SendResult sent = loop->runUntilComplete(
      client.sendMessage(std::nullopt, p2p::textBytes("over tcp"), true, MessagePriority::high, clientHost->peerId()));
  ASSERT_TRUE(sent.success);
  const auto messages = loop->runUntilComplete(client.retrieveMessages());
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(p2p::bytesText(messages[0].payload), "over tcp");
  EXPECT_TRUE(messages[0].persistent);
  // The push is not part of the send's answer, so the loop runs until the listener has recorded
  // one.
  loop->runUntil([&] { return !pushed.empty(); });
  ASSERT_EQ(pushed.size(), 1u);
  EXPECT_EQ(pushed[0].mailboxPath, "inbox");
  EXPECT_EQ(pushed[0].serverPeerId, serverHost->peerId().toText());
  listening.cancel();
}

}  // namespace
}  // namespace qm::relay
