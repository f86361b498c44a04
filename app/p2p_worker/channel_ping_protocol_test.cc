/*
 * Drives the channel and ping protocol handlers between two hosts on a test network whose clock
 * moves only as far as a check advances it. Each table row pairs a sentence with a check, and the
 * single test builds a fresh PeersWorld per row, so captured streams, errors and messages do not
 * carry over. In a check, `b` serves a handler or merely holds the stream, while `a` sends through
 * a protocol object or writes frames by hand. The check then runs the loop and looks at what
 * reached `sent`, `served`, `servedErrors`, the log or the console.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/models/console_line.h"
#include "app/p2p_worker/channel_protocol.h"
#include "app/p2p_worker/message_frame.h"
#include "app/p2p_worker/p2p_worker_test_support.h"
#include "app/p2p_worker/ping_protocol.h"
#include "platform/log/errors.h"

namespace qm::app::p2p_worker {
namespace {

using testing::WorkerWorld;

// Two hosts on the world's network: `a` sends, `b` serves the protocol
// under test (or a script in its place).
struct PeersWorld : WorkerWorld {
  PeersWorld() {
    a = testing::startedMemoryHost(*loop, *network, 0x21);
    b = testing::startedMemoryHost(*loop, *network, 0x22);
    // Only `a` learns an address, because every check dials from `a` to `b`. The hour outlasts the
    // 30 seconds that the longest checks advance the clock.
    a->peerStore().addAddress(b->peerId(), b->listenAddresses().at(0), Duration::hours(1));
  }
  // Registers the handler under each of its protocol strings. The lambda holds a shared pointer to
  // it, so a handler made inline in the call lives as long as the registration.
  void serve(const std::shared_ptr<ProtocolHandler>& handler) {
    for (const std::string& protocol : handler->protocolStrings()) {
      b->setHandler(protocol, [this, handler](std::shared_ptr<p2p::Stream> stream) {
        // This copy outlives the handler's own reference, so an end seen by `a` does not come from
        // the stream object being dropped.
        served.push_back(stream);
        Future<void> done = handler->handleStream(std::move(stream));
        done.onComplete([this](const Future<void>& f) {
          // Filled only when handleStream's future fails. ChannelProtocol catches its exceptions
          // and logs them, so its checks look at the log; PingProtocol's failures do arrive here.
          if (f.hasError()) servedErrors.push_back(errorText(f.error()));
        });
      });
    }
  }
  // `b` serves the protocol string with a stream kept open and unread.
  void hold(const std::string& protocol) {
    b->setHandler(protocol, [this](std::shared_ptr<p2p::Stream> stream) { served.push_back(std::move(stream)); });
  }
  // Gives a bare stream from `a`, for checks that send an odd frame or none at all.
  std::shared_ptr<p2p::Stream> open(const std::string& protocol) {
    return loop->runUntilComplete(a->newStream(b->peerId(), {protocol}, Duration::seconds(5)));
  }
  // Picks the messages of one type in the order they were sent. The pointers are borrowed from
  // `sent` and are valid only while it keeps those messages.
  template <class T>
  std::vector<const T*> sentOf() const {
    std::vector<const T*> out;
    for (const P2PMessagePtr& m : sent) {
      if (const auto* t = dynamic_cast<const T*>(m.get())) out.push_back(t);
    }
    return out;
  }

  std::shared_ptr<p2p::Host> a;
  std::shared_ptr<p2p::Host> b;
  std::vector<std::shared_ptr<p2p::Stream>> served;
  std::vector<std::string> servedErrors;
  // Holds the lines the ping handler prints; the channel handler writes through Logger, so its
  // lines are looked up in `logs`.
  ConsoleCapture console;
};

const std::string kChannel(kChannelProtocol.protocolString);
const std::string kPing(kPingProtocol.protocolString);


// Whether the stream was closed from the far side: a read ends empty or
// fails.
bool endedByPeer(PeersWorld& w, const std::shared_ptr<p2p::Stream>& stream) {
  try {
    // A byte still waiting makes the answer false, so anything the peer sent must be read first:
    // the ping timeout check takes the ping frame off the held stream before it calls this.
    return w.loop->runUntilComplete(stream->read(1)).empty();
  } catch (const std::exception&) {
    return true;
  }
}

TEST(ChannelAndPingProtocols, EachCaseBehavesAsItShould) {
  struct Case {
    const char* name;
    std::function<void(PeersWorld&)> check;
  };
  const Case cases[] = {
      {"a payload's type is replaced on sending and stripped on the far side",
       [](PeersWorld& w) {
         auto receiver = std::make_shared<ChannelProtocol>(w.sendToMain());
         w.serve(receiver);
         // This sender's callback drops its messages, so whatever lands in `sent` comes from the
         // receiver.
         ChannelProtocol sender([](P2PMessagePtr) {});
         w.loop->runUntilComplete(sender.sendChannelMessage(
             w.a, w.b->peerId().toText(), "channel_open",
             mapOf({{"type", "stale"}, {"channelId", "ch-1"}, {"requestId", "rq-1"}, {"amount", "10"}})));
         // The send completes once the frame is written and the stream closed, without waiting for
         // `b`; running until idle lets the receiver finish.
         w.loop->runUntilIdle();
         const auto got = w.sentOf<ChannelP2PMessageReceivedEvent>();
         ASSERT_EQ(got.size(), 1u);
         // The cast selects the key struct's field, which the handler fills from the frame's
         // "type". "channel_open" here shows that the caller's "stale" was overwritten.
         EXPECT_EQ(static_cast<const ChannelP2PMessageReceivedKeys&>(*got[0]).messageType, "channel_open");
         EXPECT_EQ(got[0]->senderPeerId, w.a->peerId().toText());
         EXPECT_EQ(Value(got[0]->payload), Value::map({{"channelId", "ch-1"}, {"requestId", "rq-1"}, {"amount", "10"}}));
         EXPECT_TRUE(w.logged("[ChannelProtocol] ✅ Message forwarded and stream closed"));
       }},
      {"an incoming channel frame without a type gives no event and a closed stream",
       [](PeersWorld& w) {
         w.serve(std::make_shared<ChannelProtocol>(w.sendToMain()));
         auto stream = w.open(kChannel);
         // The frame is written directly because sendChannelMessage sets a "type" itself and could
         // not produce this one.
         w.loop->runUntilComplete(MessageFrame::write(stream, kChannelProtocol.id, mapOf({{"channelId", "x"}})));
         w.loop->runUntilIdle();
         EXPECT_TRUE(w.sent.empty());
         EXPECT_TRUE(endedByPeer(w, stream));
         EXPECT_TRUE(w.logs.contains("[ChannelProtocol] ❌ Error handling stream: "));
       }},
      {"a channel send to a peer that does not serve it reports send_failed with the payload's ids",
       [](PeersWorld& w) {
         ChannelProtocol sender(w.sendToMain());
         // Nothing is served on `b`, so the send fails, yet the future completes normally:
         // sendChannelMessage turns the exception into an event, which is what the check reads.
         w.loop->runUntilComplete(sender.sendChannelMessage(w.a, w.b->peerId().toText(), "channel_close",
                                                            mapOf({{"channelId", "ch-9"}, {"requestId", "rq-9"}})));
         const auto errors = w.sentOf<ChannelProtocolErrorEvent>();
         ASSERT_EQ(errors.size(), 1u);
         EXPECT_EQ(errors[0]->channelId, "ch-9");
         EXPECT_EQ(errors[0]->requestId, "rq-9");
         EXPECT_EQ(errors[0]->errorCode, "send_failed");
         EXPECT_TRUE(errors[0]->message.starts_with("Failed to send channel_close: ")) << errors[0]->message;
       }},
      {"a peer that opens a channel stream and sends nothing is closed after 30 seconds",
       [](PeersWorld& w) {
         w.serve(std::make_shared<ChannelProtocol>(w.sendToMain()));
         auto stream = w.open(kChannel);
         // Lets the handler reach its first read before the clock moves, since its 30 seconds
         // count from that read and not from the opening of the stream.
         w.loop->runUntilIdle();
         w.loop->advance(Duration::seconds(29));
         EXPECT_TRUE(w.servedErrors.empty());
         // The handler logs a timeout instead of failing its future, so this line, not the empty
         // servedErrors, shows that nothing has expired at 29 seconds.
         EXPECT_FALSE(w.logs.contains("Error handling stream"));
         w.loop->advance(Duration::seconds(1));
         EXPECT_TRUE(w.logs.contains("[ChannelProtocol] ❌ Error handling stream: "));
         EXPECT_TRUE(endedByPeer(w, stream));
         EXPECT_TRUE(w.sent.empty());
       }},
      {"a ping is answered with a pong carrying its pingId and the local time",
       [](PeersWorld& w) {
         w.serve(std::make_shared<PingProtocol>());
         PingProtocol pinger;
         const ValueMap pong = w.loop->runUntilComplete(pinger.sendRequest(
             w.a, w.b->peerId(), mapOf({{"type", "ping"}, {"pingId", "p-1"}, {"timestamp", "2026-03-04T05:06:07.123"}})));
         EXPECT_EQ(pong.find("type")->asText(), "pong");
         EXPECT_EQ(pong.find("pingId")->asText(), "p-1");
         // The expected time is the loop's own and not the timestamp the ping carried, so an
         // echoed value would fail here.
         EXPECT_EQ(pong.find("timestamp")->asText(), w.loop->wallNow().toLocal().toIso8601String());
         EXPECT_EQ(w.console.lines().back(), "[PingProtocol] Pong sent");
       }},
      {"a ping without pingId is answered with pingId null",
       [](PeersWorld& w) {
         w.serve(std::make_shared<PingProtocol>());
         PingProtocol pinger;
         const ValueMap pong =
             w.loop->runUntilComplete(pinger.sendRequest(w.a, w.b->peerId(), mapOf({{"type", "ping"}})));
         // Tells a key written as null from a key left out: find gives a null pointer for the
         // latter.
         ASSERT_NE(pong.find("pingId"), nullptr);
         EXPECT_TRUE(pong.find("pingId")->isNull());
       }},
      {"a ping frame of type 1 is refused with Wrong protocol: 1",
       [](PeersWorld& w) {
         w.serve(std::make_shared<PingProtocol>());
         auto stream = w.open(kPing);
         // The stream was opened with the right protocol string, so only the number inside the
         // frame is wrong; the handler must check it separately.
         w.loop->runUntilComplete(MessageFrame::write(stream, 1, mapOf({{"type", "ping"}})));
         w.loop->runUntilIdle();
         EXPECT_EQ(w.servedErrors, (std::vector<std::string>{"ProtocolException: Wrong protocol: 1"}));
         EXPECT_EQ(w.console.lines().back(), "[PingProtocol] Error: ProtocolException: Wrong protocol: 1");
         EXPECT_TRUE(endedByPeer(w, stream));
       }},
      {"a peer that never answers a ping fails it after 10 seconds",
       [](PeersWorld& w) {
         w.hold(kPing);
         PingProtocol pinger;
         // Kept as a pending future, because running it to completion here would leave no chance
         // to look at it just before the limit.
         Future<ValueMap> ping = pinger.sendRequest(w.a, w.b->peerId(), mapOf({{"type", "ping"}}));
         w.loop->runUntilIdle();
         // 9999 ms leaves the ping pending and one more reaches 10000 ms, which pins the limit to
         // the millisecond.
         w.loop->advance(Duration::milliseconds(9999));
         EXPECT_FALSE(ping.isCompleted());
         w.loop->advance(Duration::milliseconds(1));
         ASSERT_TRUE(ping.isCompleted());
         ASSERT_TRUE(ping.hasError());
         EXPECT_NE(errorText(ping.error()).find("TimeoutException"), std::string::npos) << errorText(ping.error());
         // The pinger closed its stream: after the ping, the held side reads
         // its end.
         ASSERT_EQ(w.served.size(), 1u);
         EXPECT_EQ(w.loop->runUntilComplete(MessageFrame::read(w.served[0])).payload.find("type")->asText(), "ping");
         EXPECT_TRUE(endedByPeer(w, w.served[0]));
       }},
      {"a peer that opens a ping stream and sends nothing is closed after 30 seconds",
       [](PeersWorld& w) {
         w.serve(std::make_shared<PingProtocol>());
         auto stream = w.open(kPing);
         w.loop->runUntilIdle();
         w.loop->advance(Duration::seconds(29));
         EXPECT_TRUE(w.servedErrors.empty());
         w.loop->advance(Duration::seconds(1));
         ASSERT_EQ(w.servedErrors.size(), 1u);
         EXPECT_TRUE(endedByPeer(w, stream));
       }},
  };
  for (const Case& c : cases) {
    // A failed ASSERT returns only from its row's lambda, so the later rows still run; the trace
    // adds the row's name to the failure.
    SCOPED_TRACE(c.name);
    PeersWorld world;
    c.check(world);
  }
}

}  // namespace
}  // namespace qm::app::p2p_worker
