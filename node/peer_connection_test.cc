/*
 * Runs PeerConnection against a real listener on the local machine, with the test playing the
 * node, on an event loop with a virtual clock. The fixture connects the two ends and records
 * states, errors and received commands as the streams deliver them. The tests cover traffic both
 * ways, a close from either side and a refused connect. Stream events arrive asynchronously, so
 * the loop has to run on before the recorded lists are compared.
 */
#include "node/peer_connection.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "node/msg_control.h"
#include "node/msg_registration.h"
#include "platform/async/event_loop.h"
#include "platform/net/tcp.h"
#include "testing/descriptor_watch.h"
#include "testing/reserved_port.h"

namespace qm::node {
namespace {

constexpr BitcoinNetwork kNet = BitcoinNetwork::regtest;

// Reads whole frames from the node side of the socket.
Future<std::vector<std::string>> readCommands(std::shared_ptr<net::TcpConnection> node, std::size_t count) {
  // Holds partial frames between reads, so the chunks may be cut anywhere. The list is shorter
  // than `count` if the peer closes early, and can be longer if the last chunk carries extra
  // frames.
  MessageProcessor processor(Logger::get("test.node"), kNet);
  std::vector<std::string> out;
  while (out.size() < count) {
    auto chunk = co_await node->read();
    if (!chunk) break;
    for (auto& r : processor.processData(ByteView(*chunk))) {
      if (r.message) out.emplace_back(r.message->command());
    }
  }
  co_return out;
}

class PeerConnectionTest : public ::testing::Test {
 protected:
  // The form without a registry is used because PeerConnection creates its processor without
  // naming one either.
  void SetUp() override { messages::initializeMessages(); }
  // Member order matters: the peer needs the listener's port when it is built, and destruction
  // runs in reverse, so the peer goes before the listener and the loop.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::unique_ptr<net::TcpListener> listener = net::TcpListener::bind();
  std::shared_ptr<PeerConnection> peer =
      std::make_shared<PeerConnection>("127.0.0.1", listener->port(), kNet, Logger::get("test.PeerConnection"));
  std::vector<ConnectionState> states;
  std::vector<std::string> errors;
  std::vector<std::string> received;

  // The listeners are attached before connect(), or the `connecting` state would be missed.
  // accept() is also started first, and its result is collected once the peer's side is connected.
  std::shared_ptr<net::TcpConnection> connectAndAccept() {
    peer->stateStream().listen([this](const ConnectionState& s) { states.push_back(s); }).detach();
    peer->errorStream().listen([this](const auto& e) { errors.push_back(e->toString()); }).detach();
    peer->messageStream().listen([this](const auto& m) { received.emplace_back(m->command()); }).detach();
    auto accepted = listener->accept();
    loop->runUntilComplete(peer->connect());
    return loop->runUntilComplete(accepted);
  }
};

TEST_F(PeerConnectionTest, FramesTravelInOrderAndTheNodeClosingGivesDisconnectedOnce) {
  // Created before the connection is opened, so both of its ends fall under the check at the end
  // of the test.
  const qm::testing::DescriptorWatch descriptors;
  auto node = connectAndAccept();
  EXPECT_EQ(peer->state(), ConnectionState::connected);
  EXPECT_EQ(peer->toString(), "PeerConnection(127.0.0.1:" + std::to_string(listener->port()) +
                                  ", state: ConnectionState.connected)");

  // Queued as ping, verack, pong. The last two share the higher priority and keep their order, so
  // ping goes out last.
  auto a = peer->sendMessage(std::make_shared<MsgPing>(1));
  auto b = peer->sendMessage(std::make_shared<MsgVerAck>());
  auto c = peer->sendMessage(std::make_shared<MsgPong>(2));
  auto commands = loop->runUntilComplete(readCommands(node, 3));
  // Queued together before the loop ran: the critical ones first, each priority in order.
  EXPECT_EQ(commands, (std::vector<std::string>{"verack", "pong", "ping"}));
  loop->runUntilComplete(waitAll(std::vector<Future<void>>{a, b, c}));

  Bytes frames;
  for (const auto& m : std::vector<std::shared_ptr<WireMessage>>{std::make_shared<MsgPing>(7), std::make_shared<MsgPong>(8),
                                                                 std::make_shared<MsgVerAck>()}) {
    auto f = m->serialize(kNet);
    frames.insert(frames.end(), f.begin(), f.end());
  }
  // Cut across frame boundaries.
  loop->runUntilComplete(node->write(net::Chunk(frames.begin(), frames.begin() + 30)));
  // The frames take 32 + 32 + 24 = 88 bytes. The first write ended after the ping's header and 6
  // of its 8 nonce bytes; this one brings the other 58.
  loop->runUntilComplete(node->write(net::Chunk(frames.begin() + 30, frames.end())));
  loop->runUntil([&] { return received.size() == 3; });
  EXPECT_EQ(received, (std::vector<std::string>{"ping", "pong", "verack"}));

  node->close();
  loop->runUntil([&] { return peer->state() == ConnectionState::disconnected; });
  loop->runUntilComplete(peer->disconnect());  // does nothing
  // Lets pending stream events arrive, so that a second `disconnected` would be in the list when
  // it is compared.
  loop->runUntilIdle();
  EXPECT_EQ(states, (std::vector<ConnectionState>{ConnectionState::connecting, ConnectionState::connected,
                                                  ConnectionState::disconnected}));
  // gtest evaluates the streamed text only when the check fails, so front() is not called on an
  // empty list.
  EXPECT_TRUE(errors.empty()) << errors.front();
  // Drops the node's end first, so that any descriptor still open would have to be the peer's.
  node.reset();
  EXPECT_EQ(descriptors.leftOpen(), std::vector<std::string>{});  // the peer released its socket though the node closed first
}

TEST_F(PeerConnectionTest, DisconnectFromThisSideReleasesTheSocketAndFailsUnsentWriters) {
  const qm::testing::DescriptorWatch descriptors;
  auto node = connectAndAccept();
  // Queued, and closed before the send loop had a turn.
  auto unsent = peer->sendMessage(std::make_shared<MsgPing>(3));
  auto closing = peer->close();
  loop->runUntilComplete(closing);
  // Only close() was waited for, so this shows that it also settles writers whose message never
  // went out.
  ASSERT_TRUE(unsent.isCompleted());
  try {
    unsent.get();
    // FAIL() records the failure and returns from the test, so it does not end up in the handler
    // below.
    FAIL();
  } catch (const MessageProcessingException& e) {
    EXPECT_EQ(e.toString(),
              "MessageProcessingException: Failed to queue message (command: ping) (cause: ConnectionException: "
              "Connection closed)");
  }
  EXPECT_EQ(peer->state(), ConnectionState::disconnected);
  // The node's first read is already the end of the stream, so no byte of the ping was written.
  EXPECT_EQ(loop->runUntilComplete(node->read()), std::nullopt);
  node.reset();
  EXPECT_EQ(descriptors.leftOpen(), std::vector<std::string>{});
  // The state check refuses this one before it reaches the queue, hence a plain
  // ConnectionException and not the wrapped error seen above.
  EXPECT_THROW(loop->runUntilComplete(peer->sendMessage(std::make_shared<MsgPing>(4))), ConnectionException);
}

TEST_F(PeerConnectionTest, AFailedConnectEndsInErrorAndDisconnectCompletesAtOnce) {
  // A port this test holds, where nothing listens.
  const qm::testing::ReservedPort refusing(qm::testing::ReservedPort::Use::refused);
  // Replaces the fixture's peer, which never connected; the listeners have to be attached again
  // because the streams belong to the new object.
  peer = std::make_shared<PeerConnection>("127.0.0.1", refusing.port(), kNet, Logger::get("test.PeerConnection"));
  peer->stateStream().listen([this](const ConnectionState& s) { states.push_back(s); }).detach();
  peer->errorStream().listen([this](const auto& e) { errors.push_back(e->toString()); }).detach();
  try {
    loop->runUntilComplete(peer->connect());
    FAIL();
  } catch (const ConnectionException& e) {
    EXPECT_EQ(e.message(), "Failed to connect to " + peer->host() + ":" + std::to_string(peer->port()));
    // Only the start of the cause is compared, and the full text is printed on a mismatch.
    EXPECT_NE(e.toString().find("(cause: SocketException: Connection failed"), std::string::npos) << e.toString();
  }
  EXPECT_EQ(peer->state(), ConnectionState::error);
  try {
    // The state is still `error`, not `disconnected`, so a second attempt is turned down without
    // opening a socket.
    loop->runUntilComplete(peer->connect());
    FAIL();
  } catch (const ConnectionException& e) {
    EXPECT_EQ(e.message(), "Connection already in progress or established");
  }
  // The clock is virtual, so waiting for the send loop's 5-second bound would show as a later
  // time.
  const Duration start = loop->now();
  loop->runUntilComplete(peer->disconnect());
  EXPECT_EQ(loop->now(), start);  // no wait for a send loop that never ran
  EXPECT_EQ(peer->state(), ConnectionState::disconnected);
  loop->runUntilIdle();
  // The one error is "Failed to connect"; the loop ran idle just before, so a late second one
  // would have been counted.
  EXPECT_EQ(errors.size(), 1u);  // the precondition failure is thrown only
  // Each change once; no repeated value.
  EXPECT_EQ(states, (std::vector<ConnectionState>{ConnectionState::connecting, ConnectionState::error,
                                                  ConnectionState::disconnecting, ConnectionState::disconnected}));
}

}  // namespace
}  // namespace qm::node
