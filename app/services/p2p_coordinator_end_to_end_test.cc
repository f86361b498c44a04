// Two coordinator services, each with its worker on a thread of its own
// and the worker's real coordinator actor over one in-memory network: both
// come up and report their listen addresses, one pings the other, both stop
// and go, and no thread is left behind.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/p2p_worker/p2p_host_messages.h"
#include "app/p2p_worker/p2p_isolate_coordinator.h"
#include "app/p2p_worker/p2p_isolate_test_support.h"
#include "app/services/p2p_bridge_actor.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/p2p_coordinator_test_support.h"
#include "platform/p2p/in_memory_network.h"
#include "testing/thread_count.h"

namespace qm::app::p2p_service {
namespace {

using testing::settleFor;
using testing::settleUntil;

// One user of the test: a coordinator with its own fake identity, settings and worker log, sharing
// only the loop and the network with the other side. The message callback captures this, so a Side
// has to stay where it was made, and its subscription is cancelled before the end of the test.
struct Side {
  Side(EventLoop& loop, std::shared_ptr<p2p::InMemoryNetwork> network, std::uint8_t seed) : loop(loop) {
    // Seed 1 gives a public key of 64 'b' and a seed of 32 bytes of 1, seed 2 gives 'c' and bytes
    // of 2, so the two sides are different users.
    identity->publicKey = std::string(64, static_cast<char>('a' + seed));
    identity->seed = crypto::SecretBytes(crypto::Bytes(32, seed));
    TollamereP2PCoordinator::Options options;
    options.identity = identity;
    options.settings = settings;
    options.launcher = p2pWorkerLauncher(p2p_worker::P2PIsolateCoordinator::workerEntry(
        p2p_worker::testing::hostRoutingOptions(std::move(network), log->writer())));
    coordinator = TollamereP2PCoordinator::create(std::move(options));
    subscription = coordinator->p2pMessages().listen([this](const P2PMessagePtr& m) { messages.push_back(m); });
  }

  // Drives the loop until the operation ends and turns the outcome into text: nothing for success,
  // otherwise the error's text or "not completed". Comparing with std::nullopt therefore prints
  // the cause of a failure.
  std::optional<std::string> run(Future<void> operation) {
    settleUntil(loop, [&] { return operation.isCompleted(); }, Duration::seconds(120));
    if (!operation.isCompleted()) return std::string("not completed");
    if (operation.hasError()) return errorText(operation.error());
    return std::nullopt;
  }

  // The addresses the worker's "started" carried.
  std::vector<std::string> listenAddresses() const {
    std::vector<std::string> out;
    for (const auto& m : messages) {
      const auto* s = dynamic_cast<const p2p_worker::P2PStatusEvent*>(m.get());
      // Other statuses, and a "started" without data, are passed over. Addresses of several
      // "started" statuses would be joined in order of arrival.
      if (s == nullptr || s->status != "started" || !s->data) continue;
      if (const Value* list = s->data->find("addresses"); list != nullptr && list->isList()) {
        for (const Value& a : list->asList()) out.push_back(a.asText());
      }
    }
    return out;
  }

  EventLoop& loop;
  std::shared_ptr<testing::FakeP2PIdentity> identity = std::make_shared<testing::FakeP2PIdentity>();
  std::shared_ptr<testing::FakeP2PSettings> settings = std::make_shared<testing::FakeP2PSettings>();
  std::shared_ptr<p2p_worker::testing::WorkerLog> log = std::make_shared<p2p_worker::testing::WorkerLog>();
  std::shared_ptr<TollamereP2PCoordinator> coordinator;
  std::vector<P2PMessagePtr> messages;
  StreamSubscription<P2PMessagePtr> subscription;
};

TEST(P2PCoordinatorEndToEnd, TwoWorkersComeUpPingEachOtherAndLeaveNoThreadBehind) {
  // Taken before the loop and the workers exist, so that their threads count as new. The inner
  // block destroys everything it made before the watch is read.
  const qm::testing::ThreadWatch threads;
  {
    auto loop = EventLoop::createVirtual(DateTime::utc(2026, 7, 8, 9, 10, 11, 0));
    ConsoleCapture console;
    LogCapture logs;
    auto network = p2p::InMemoryNetwork::create();
    Side a(*loop, network, 1);
    Side b(*loop, network, 2);
    for (Side* side : {&a, &b}) {
      ASSERT_EQ(side->run(side->coordinator->initialize()), std::nullopt);
      ASSERT_EQ(side->run(side->coordinator->start()), std::nullopt);
      EXPECT_TRUE(side->coordinator->isStarted());
      ASSERT_TRUE(side->coordinator->peerId().has_value());
      const std::vector<std::string> addresses = side->listenAddresses();
      ASSERT_FALSE(addresses.empty());
      // rfind with position 0 tests for a prefix: the result is 0 only when the address begins
      // with "/memory/".
      EXPECT_EQ(addresses[0].rfind("/memory/", 0), 0u) << addresses[0];
    }
    EXPECT_NE(*a.coordinator->peerId(), *b.coordinator->peerId());

    // A learns where B listens and pings it; the answer crosses B's thread,
    // so the loop waits for it in real time before it moves its clock.
    ValueList addresses;
    for (const std::string& text : b.listenAddresses()) addresses.push_back(Value(text));
    a.coordinator->sendCommand(std::make_shared<const p2p_worker::AddPeerAddressesCommand>(
        p2p_worker::AddPeerAddressesKeys{.peerId = *b.coordinator->peerId(), .addresses = addresses}));
    const auto ping = std::make_shared<const p2p_worker::PingPeerCommand>(
        p2p_worker::PeerIdKeys{.peerId = *b.coordinator->peerId()});
    const p2p_worker::PingPeerResultEvent* result = nullptr;
    // Matches on the id of the command sent, so that the result of some other ping is not taken
    // for this one.
    auto findResult = [&] {
      for (const auto& m : a.messages) {
        if (const auto* r = dynamic_cast<const p2p_worker::PingPeerResultEvent*>(m.get()); r && r->messageId() == ping->messageId()) {
          result = r;
        }
      }
      return result != nullptr;
    };
    {
      // Held from before the ping is sent until its result is found; otherwise the virtual clock
      // could run on to a timeout while B's thread is still working.
      EventLoop::ExternalWork answer = loop->beginExternalWork();
      a.coordinator->sendCommand(ping);
      settleUntil(*loop, [&] {
        if (findResult()) answer.release();
        return result != nullptr;
      }, Duration::seconds(60));
    }
    ASSERT_NE(result, nullptr);
    EXPECT_TRUE(result->success) << result->error.value_or("");
    EXPECT_EQ(result->peerId, *b.coordinator->peerId());
    ASSERT_TRUE(result->latencyMs.has_value());
    EXPECT_GE(*result->latencyMs, 0);

    for (Side* side : {&a, &b}) {
      // Each side is stopped before it is disposed, so a failing stop shows in its result and in
      // lastError.
      EXPECT_EQ(side->run(side->coordinator->stop()), std::nullopt);
      EXPECT_FALSE(side->coordinator->isStarted());
      EXPECT_EQ(side->coordinator->lastError(), std::nullopt);
      side->coordinator->dispose();
    }
    // Gives both disposed coordinators time to end their workers while the loop still runs to hear
    // of it.
    settleFor(*loop, Duration::seconds(10));
    for (Side* side : {&a, &b}) {
      // The worker's root logs under this name, which shows that records written on the worker's
      // thread reached this side's writer.
      EXPECT_FALSE(side->log->messagesOf("P2PCoordinator").empty());
      side->subscription.cancel();
    }
    // The coordinators go only after the subscriptions into the Sides are cancelled, and the loop
    // then runs once more for what their release leaves queued.
    a.coordinator.reset();
    b.coordinator.reset();
    settleFor(*loop, Duration::seconds(1));
  }
  EXPECT_EQ(threads.leftRunning(), std::vector<std::string>{});
}

}  // namespace
}  // namespace qm::app::p2p_service
