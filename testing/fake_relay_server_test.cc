/*
 * Sends raw JSON request frames from two client hosts to a fake relay and checks the answer frames
 * and the stored mailboxes. Requests go through `ask`, one exchange each; `submit` builds a store
 * request on top of it and runs the event loop until the answer or the error is there. The tests
 * cover storing and reading by the asking peer, the switches that spoil answers, and the push that
 * follows a store.
 */
#include "testing/fake_relay_server.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"
#include "platform/p2p/key_pair.h"
#include "platform/p2p/memory_host_fixture.h"
#include "platform/value/json.h"
#include "relay/access_frame.h"
#include "relay/message_sender.h"
#include "relay/relay_frame.h"
#include "relay/sf_client.h"

namespace qm::testing {
namespace {

// The server spoken to with bare frames, as any peer would.
class FakeRelayServerTest : public p2p::MemoryHostFixture {
 protected:
  void SetUp() override {
    serverHost = makeHost(90);
    server = std::make_unique<FakeRelayServer>(*serverHost);
    alice = makeHost(91);
    bob = makeHost(92);
  }

  // One request frame from `from`, one answer frame back (or the error).
  Future<crypto::Bytes> ask(p2p::Host& from, const char* protocol, std::string json) {
    p2p::introduce(from, *serverHost);
    return exchangeFrame(from, serverHost->peerId(), protocol, crypto::Bytes(json.begin(), json.end()));
  }

  // Runs the loop itself, so a failed exchange surfaces here as a thrown exception; FaultSwitches
  // relies on that.
  std::string submit(p2p::Host& from, const p2p::PeerId& to, const std::string& id) {
    const relay::SFMessage m(id, to, from.peerId(), p2p::textBytes("x"), relay::MessagePriority::normal, 1, 0, {}, 1);
    return p2p::bytesText(loop->runUntilComplete(ask(from, relay::kSubmitProtocol, jsonEncode(m.toJson()))));
  }

  // Declared before `server` because members are destroyed in reverse order and the server holds a
  // reference to this host.
  std::unique_ptr<p2p::Host> serverHost;
  std::unique_ptr<FakeRelayServer> server;
  std::unique_ptr<p2p::Host> alice;
  std::unique_ptr<p2p::Host> bob;
};

TEST_F(FakeRelayServerTest, StoresWithGrowingSequencesAndReadsByTheAskingPeer) {
  EXPECT_NE(submit(*bob, alice->peerId(), "m1").find(R"("success":true)"), std::string::npos);
  submit(*bob, alice->peerId(), "m2");
  const auto box = server->mailbox(alice->peerId());
  ASSERT_EQ(box.size(), 2u);
  EXPECT_LT(box[0].sequenceNumber, box[1].sequenceNumber);
  // Bob writes Alice's id into the request: refused by who asks.
  const std::string asAlice = R"({"operationType":"retrieve","peerId":")" + alice->peerId().toText() +
                              R"(","folderPath":null,"fromSequence":null,"maxMessages":null,"minPriority":null})";
  const crypto::Bytes refused = loop->runUntilComplete(ask(*bob, relay::kAccessProtocol, asAlice));
  EXPECT_EQ(p2p::bytesText(refused), R"({"error":"access denied","status":403})");
  // The very same bytes succeed when Alice sends them, so the refusal above depends on the
  // stream's peer and not on the request.
  const auto read = relay::AccessFrame::decodeRetrieveResponse(loop->runUntilComplete(ask(*alice, relay::kAccessProtocol, asAlice)));
  ASSERT_EQ(read.messages.size(), 2u);
  EXPECT_EQ(read.messages[1].sequenceNumber, box[1].sequenceNumber);
  // A missing mailbox of another peer is a 404.
  const std::string other = R"({"operationType":"retrieve","peerId":")" + bob->peerId().toText() + R"("})";
  EXPECT_NE(p2p::bytesText(loop->runUntilComplete(ask(*alice, relay::kAccessProtocol, other))).find("404"),
            std::string::npos);
}

TEST_F(FakeRelayServerTest, FaultSwitches) {
  server->refuseStores(std::string("full"));
  EXPECT_NE(submit(*bob, alice->peerId(), "a").find(R"("errorMessage":"full")"), std::string::npos);
  server->refuseStores(std::nullopt);
  EXPECT_NE(submit(*bob, alice->peerId(), "b").find(R"("errorMessage":null)"), std::string::npos);
  server->acceptStores();
  server->answerAfter(Duration::seconds(7));
  const Duration started = loop->now();
  submit(*bob, alice->peerId(), "c");
  EXPECT_EQ(loop->now() - started, Duration::seconds(7));
  // Switches stay on until reset, so the delay is cleared before the next fault is tried.
  server->answerAfter(Duration());
  server->breakFrames(true);
  // A frame cut after two bytes gives a StateError, while the excessive length announced below
  // gives a FormatError.
  EXPECT_THROW(submit(*bob, alice->peerId(), "d"), StateError);
  server->breakFrames(false);
  server->announceOversized(true);
  EXPECT_THROW(submit(*bob, alice->peerId(), "e"), FormatError);
  server->announceOversized(false);
  // Only a status is given, so the answer has no "error" key at all, unlike a refused store, which
  // sends an explicit null errorMessage.
  server->refuseAccess(std::nullopt, 500);
  const std::string retrieve = R"({"operationType":"retrieve","peerId":")" + alice->peerId().toText() + R"("})";
  EXPECT_EQ(p2p::bytesText(loop->runUntilComplete(ask(*alice, relay::kAccessProtocol, retrieve))), R"({"status":500})");
}

TEST_F(FakeRelayServerTest, ANotificationFollowsAStore) {
  server->notifyOnStore(true);
  p2p::introduce(*serverHost, *alice);
  std::vector<std::string> pushes;
  alice->setHandler(relay::kMailboxNotifyProtocol, [&](std::shared_ptr<p2p::Stream> s) {
    // The coroutine takes its stream and output as parameters, not captures: the lambda object is
    // a temporary gone after this statement, while parameters live on in the coroutine frame
    // across the co_await.
    unawaited([](std::shared_ptr<p2p::Stream> s, std::vector<std::string>* out) -> Future<void> {
      const crypto::Bytes body = co_await relay::readRelayFrame(s);
      out->push_back(p2p::bytesText(body));
    }(std::move(s), &pushes));
  });
  submit(*bob, alice->peerId(), "n1");
  // `submit` returns with the store's acknowledgement; the push travels on its own stream, so the
  // loop is drained before counting.
  loop->runUntilIdle();
  ASSERT_EQ(pushes.size(), 1u);
  const relay::MailboxNotification n = relay::MailboxNotification::fromJson(jsonDecode(pushes[0]));
  EXPECT_EQ(n.mailboxPath, "inbox");
  EXPECT_EQ(n.messageCount, 1);
}

}  // namespace
}  // namespace qm::testing
