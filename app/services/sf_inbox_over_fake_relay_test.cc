// The inbox over the whole chain: the coordinator service with its worker on
// a thread of its own, whose real relay actor speaks to a loopback relay
// server on an in-memory network, and a real identity database in a
// temporary folder; the virtual clock throughout.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/p2p_worker/bellwake_config.h"
#include "app/p2p_worker/p2p_isolate_coordinator.h"
#include "app/p2p_worker/p2p_isolate_test_support.h"
#include "app/services/p2p_bridge_actor.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/p2p_coordinator_test_support.h"
#include "app/services/sf_inbox_service.h"
#include "app/services/sf_inbox_test_support.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"
#include "testing/fake_relay_server.h"

namespace qm::app::inbox_services {
namespace {

using p2p_service::TollamereP2PCoordinator;
using p2p_service::testing::settleFor;
using p2p_service::testing::settleUntil;

// The host-routing worker root with the real relay actor.
Worker::Entry relayWorkerEntry(std::shared_ptr<p2p::InMemoryNetwork> network,
                               std::shared_ptr<p2p_worker::testing::WorkerLog> log) {
  return p2p_worker::P2PIsolateCoordinator::workerEntry(p2p_worker::testing::hostRoutingOptions(
      std::move(network), log->writer(), p2p_worker::testing::realRelayParts()));
}

TEST(SFInboxOverFakeRelay, AMessageIsStoredAcknowledgedConfirmedAndItsEphemeralRelayCopyDeleted) {
  testing::InboxRig rig;
  EventLoop& loop = rig.loop();
  auto network = p2p::InMemoryNetwork::create();
  auto serverHost = std::make_shared<p2p::Host>(p2p::memoryHostOptions(*network, 0x61));
  loop.runUntilComplete(serverHost->start());
  auto relay = std::make_unique<qm::testing::FakeRelayServer>(*serverHost);

  auto identity = std::make_shared<p2p_service::testing::FakeP2PIdentity>();
  identity->publicKey = std::string(64, 'b');
  identity->seed = crypto::SecretBytes(crypto::Bytes(32, 1));
  auto settings = std::make_shared<p2p_service::testing::FakeP2PSettings>();
  settings->bellwake.servers = {p2p_worker::BellwakeServerInfo{
      .peerId = serverHost->peerId().toText(), .address = serverHost->listenAddresses().at(0).toText(), .priority = 1}};
  auto log = std::make_shared<p2p_worker::testing::WorkerLog>();
  TollamereP2PCoordinator::Options options;
  options.identity = identity;
  options.settings = settings;
  options.launcher = p2p_service::p2pWorkerLauncher(relayWorkerEntry(network, log));
  auto coordinator = TollamereP2PCoordinator::create(std::move(options));

  auto inbox = SFInboxService::create(coordinatorInboxRelay(coordinator), identityDatabasesOf(rig.service));
  inbox->connect();
  ASSERT_EQ(coordinator->inboxService(), inbox);

  // Waits in real time for what crosses the worker's thread, the clock held.
  auto waitFor = [&](const std::function<bool()>& done) {
    EventLoop::ExternalWork answer = loop.beginExternalWork();
    return settleUntil(loop, [&] {
      if (done()) answer.release();
      return done();
    }, Duration::seconds(60));
  };
  auto complete = [&](auto future) {
    waitFor([&] { return future.isCompleted(); });
    return future.get();
  };

  complete(coordinator->initialize());
  complete(coordinator->start());
  ASSERT_TRUE(coordinator->isStarted());
  const std::string peerId = *coordinator->peerId();
  const p2p::PeerId owner = p2p::PeerId::fromText(peerId);
  const std::string folder = "wallet/payments";
  const crypto::Bytes payment{'p', 'a', 'y'};

  ASSERT_TRUE(complete(coordinator->bellwakeSendMessage(folder, payment, 1, peerId, true)));
  const auto onRelay = relay->mailbox(owner, folder);
  ASSERT_EQ(onRelay.size(), 1u);
  const std::string id = onRelay[0].message.messageId;

  // The relay's copy reaches the inbox through the routing and is stored.
  complete(coordinator->bellwakeRetrieveMessages(folder));
  ASSERT_TRUE(waitFor([&] { return rig.row(id).has_value(); }));
  const InboxMessage stored = *rig.row(id);
  EXPECT_EQ(stored.status, InboxMessageStatus::received);
  EXPECT_TRUE(stored.ephemeral);
  EXPECT_EQ(stored.folderPath, std::optional<std::string>(folder));
  EXPECT_EQ(stored.payload, payment);

  // Acknowledged: after the batch delay the relay confirms, the relay copy
  // is deleted and the payload dropped.
  complete(inbox->acknowledgeMessage(id));
  settleFor(loop, SFInboxService::kBatchDelay + Duration::milliseconds(10));
  ASSERT_TRUE(waitFor([&] {
    const auto row = rig.row(id);
    return row && row->status == InboxMessageStatus::delivered && relay->mailbox(owner, folder).empty();
  }));
  const InboxMessage delivered = *rig.row(id);
  EXPECT_TRUE(delivered.payload.empty());
  EXPECT_TRUE(delivered.deliveredAt.has_value());
  EXPECT_TRUE(rig.logged(Level::INFO, "Delivery confirmed for 1 messages"));
  EXPECT_EQ(rig.rows(), 1);

  complete(coordinator->stop());
  coordinator->dispose();
  settleFor(loop, Duration::seconds(10));
  inbox->dispose();
  coordinator.reset();
  settleFor(loop, Duration::seconds(1));
  relay.reset();
  serverHost->stop();
  loop.runUntilIdle();
}

}  // namespace
}  // namespace qm::app::inbox_services
