/*
 * Runs guardedGet against a loopback server and checks which addresses it tries, when it gives up
 * and what it hands back. The fixture builds a request whose resolver returns a fixed address list
 * and whose address check records what it is asked, so a test steers the fetch through that list
 * and `refuse`, then reads `seen` and the server's request log. Time limits are reached by
 * advancing the loop's virtual clock, not by waiting. The whole suite runs once per loop mode.
 */
#include "platform/net/guarded_get.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/net/net_errors.h"
#include "platform/net/tcp.h"
#include "testing/descriptor_watch.h"
#include "testing/loop_mode.h"
#include "testing/loopback_file_server.h"

namespace qm::net {
namespace guarded_get_test {

// One name with a list of addresses; any other name is never answered.
class ListResolver : public Resolver {
 public:
  explicit ListResolver(std::vector<std::string> addresses) : addresses_(std::move(addresses)) {}
  Future<std::vector<std::string>> resolve(std::string host) override {
    if (host == "site.example") return makeReadyFuture(addresses_);
    // Nothing completes this entry, so the lookup stays pending until a limit of the fetch ends
    // it.
    pending_.emplace_back();
    return pending_.back().future();
  }

 private:
  std::vector<std::string> addresses_;
  std::vector<Completer<std::vector<std::string>>> pending_;
};

class GuardedGetTest : public ::testing::TestWithParam<qm::testing::LoopMode> {
 protected:
  // Declared before the server, so it is built first and destroyed last.
  std::unique_ptr<EventLoop> loop = qm::testing::makeVirtualLoop(GetParam());
  qm::testing::LoopbackFileServer server{{"site.example"}};

  GuardedGetRequest request(std::vector<std::string> addresses) {
    GuardedGetRequest r;
    r.host = "site.example";
    r.port = server.port();
    r.target = "/f";
    r.resolver = std::make_shared<ListResolver>(std::move(addresses));
    r.tls = server.clientTrust();
    // Records the address before judging it, so refused ones show in `seen` too. The lambda holds
    // `this`: a request must not be used after its fixture is gone.
    r.addressAllowed = [this](std::span<const std::uint8_t> a) {
      seen.emplace_back(a.begin(), a.end());
      return refuse.empty() || !std::equal(a.begin(), a.end(), refuse.begin(), refuse.end());
    };
    return r;
  }
  std::vector<std::vector<std::uint8_t>> seen;
  // The one address to refuse, as raw bytes; empty allows every address.
  std::vector<std::uint8_t> refuse;
};

TEST_P(GuardedGetTest, ChecksEveryAddressThenTakesTheFirstThatAnswers) {
  server.put("/f", "hello", "text/plain");
  loop->runUntilComplete(guardedGet(request({"127.0.0.1"})));  // the reactor's own descriptors open once
  // Lets the warm-up fetch finish closing before the descriptor watch starts.
  loop->runUntilIdle();
  seen.clear();
  const qm::testing::DescriptorWatch descriptors;
  // Nothing listens on 127.0.0.2: that connection is refused, the next
  // address answers.
  const GuardedGetResponse got = loop->runUntilComplete(guardedGet(request({"127.0.0.2", "127.0.0.1"})));
  EXPECT_EQ(got.status, 200);
  EXPECT_EQ(got.body, "hello");
  EXPECT_EQ(seen, (std::vector<std::vector<std::uint8_t>>{{127, 0, 0, 2}, {127, 0, 0, 1}}));
  // The Host header carries the name and port asked for, not the address connected to.
  EXPECT_EQ(server.requests().back().headers.get("host"), "site.example:" + std::to_string(server.port()));
  loop->runUntilIdle();
  EXPECT_EQ(descriptors.leftOpen(), std::vector<std::string>{}) << "the connection is closed after the answer";
}

TEST_P(GuardedGetTest, OneRefusedAddressRefusesTheFetchBeforeAnyConnection) {
  server.put("/f", "hello", "text/plain");
  refuse = {127, 0, 0, 2};
  EXPECT_THROW(loop->runUntilComplete(guardedGet(request({"127.0.0.1", "127.0.0.2"}))), SocketError);
  EXPECT_EQ(seen.size(), 2u);
  GuardedGetRequest unchecked = request({"127.0.0.1"});
  unchecked.addressAllowed = nullptr;
  EXPECT_THROW(loop->runUntilComplete(guardedGet(unchecked)), SocketError) << "no check refuses every address";
  EXPECT_TRUE(server.requests().empty());
}

TEST_P(GuardedGetTest, NoStepRunsPastTheWholeFetchsLimit) {
  GuardedGetRequest r = request({});
  r.host = "silent.example";
  r.totalTimeout = Duration::seconds(3);
  Future<GuardedGetResponse> silent = guardedGet(r);
  // Stops at 2.999999 s, still pending; the next microsecond lands exactly on the 3 s limit.
  loop->advance(Duration::seconds(3) - Duration::microseconds(1));
  EXPECT_FALSE(silent.isCompleted());
  loop->advance(Duration::microseconds(1));
  ASSERT_TRUE(silent.isCompleted());
  EXPECT_THROW(loop->runUntilComplete(silent), TimeoutError);
}

// A peer that takes the connection and never speaks TLS, and a server that
// sends the answer's headers and then nothing: each step ends after its own
// 5 seconds, well before the whole fetch's 10.
TEST_P(GuardedGetTest, EachStepEndsAfterItsOwnLimit) {
  auto silentPeer = TcpListener::bind();
  Future<std::shared_ptr<TcpConnection>> accepting = silentPeer->accept();
  Completer<void> never;
  struct Case {
    const char* name;
    std::uint16_t port;
    // True once the other side has seen the step under test begin; the clock moves only after
    // that.
    std::function<bool()> reached;
  };
  const Case cases[] = {
      {"the TLS handshake", silentPeer->port(), [&] { return accepting.isCompleted(); }},
      {"the body after the headers", server.port(), [&] { return server.requests().size() == 1; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.port == server.port()) {
      qm::testing::HttpServerResponse held;
      held.holdBodyAfter = 0;
      held.body = "never sent";
      held.releaseBody = never.future();
      server.answer("/f", held);
    }
    GuardedGetRequest r = request({"127.0.0.1"});
    r.port = c.port;
    const Duration start = loop->now();
    Future<GuardedGetResponse> stuck = guardedGet(r);
    loop->runUntil(c.reached);
    // `reached` reports the other side's progress; these rounds let the client catch up and start
    // waiting before time jumps.
    for (int i = 0; i < 20; ++i) loop->runUntilIdle();
    // 4.9 s is short of the step's 5 s, and 200 ms more makes 5.1 s, just past it.
    loop->advance(Duration::milliseconds(4900));
    EXPECT_FALSE(stuck.isCompleted());
    loop->advance(Duration::milliseconds(200));
    ASSERT_TRUE(stuck.isCompleted());
    // Under 6 s rules out the 10 s limit of the whole fetch as the cause.
    EXPECT_LT(loop->now() - start, Duration::seconds(6));
    EXPECT_THROW(loop->runUntilComplete(stuck), TimeoutError);
  }
}

TEST_P(GuardedGetTest, AnotherStatusIsGivenWithoutItsBody) {
  qm::testing::HttpServerResponse moved;
  moved.status = 301;
  // The resolver never answers this name, so following the redirect would leave a lookup pending.
  moved.headers.set("Location", "https://elsewhere.example/f");
  moved.body = std::string(100000, 'x');
  server.answer("/f", moved);
  const GuardedGetResponse got = loop->runUntilComplete(guardedGet(request({"127.0.0.1"})));
  EXPECT_EQ(got.status, 301);
  EXPECT_EQ(got.body, "");
  EXPECT_EQ(server.requests().size(), 1u) << "no redirect is followed";
}

INSTANTIATE_TEST_SUITE_P(Modes, GuardedGetTest,
                         ::testing::Values(qm::testing::LoopMode::polled, qm::testing::LoopMode::ioThread),
                         [](const auto& info) { return qm::testing::loopModeName(info.param); });

}  // namespace guarded_get_test
}  // namespace qm::net
