// The trust-and-safety services over the whole chain: the coordinator
// service with its worker on a thread of its own, whose real relay actor
// speaks to a loopback relay server on an in-memory network, the real inbox,
// and real identity databases in a temporary folder; the virtual clock
// throughout. `FakeTrustSafety` stands on the far side of the relay.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "app/models/db_provider.h"
#include "app/models/db_service_test_support.h"
#include "app/p2p_worker/bellwake_config.h"
#include "app/p2p_worker/p2p_isolate_coordinator.h"
#include "app/p2p_worker/p2p_isolate_test_support.h"
#include "app/services/identity_account.h"
#include "app/services/identity_databases.h"
#include "app/services/p2p_bridge_actor.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/p2p_coordinator_test_support.h"
#include "app/services/sf_inbox_service.h"
#include "app/services/trust_safety_format.h"
#include "app/services/trust_safety_services.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"
#include "platform/value/json.h"
#include "relay/sf_message.h"
#include "testing/fake_relay_server.h"
#include "testing/fake_trust_safety.h"

namespace qm::app::trust_safety_over_relay {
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

// The notices' view of the real inbox.
class InboxOfNotices final : public TrustSafetyInbox {
 public:
  explicit InboxOfNotices(std::shared_ptr<inbox_services::SFInboxService> inbox) : inbox_(std::move(inbox)) {}
  BroadcastStream<InboxMessage> messages() override { return inbox_->messages(); }
  Future<void> acknowledgeMessage(std::string id) override { return inbox_->acknowledgeMessage(std::move(id)); }
  Future<void> reportProcessingFailed(std::string id, std::string error) override {
    return inbox_->reportProcessingFailed(std::move(id), std::move(error));
  }

 private:
  std::shared_ptr<inbox_services::SFInboxService> inbox_;
};

TEST(TrustSafetyOverFakeRelay, AReportReachesTrustSafetyAndANoticeComesBackOpenedKeptAndAcknowledged) {
  app::testing::DbServiceRig rig;
  EventLoop& loop = rig.loop();
  rig.run(rig.service.openConfigDB());
  rig.run(rig.service.openWalletDB("test"));
  rig.run(rig.service.openIdentityDB(app::testing::kIdentityKey1));
  DbProvider provider(rig.service);
  rig.run(provider.initialize());
  const std::shared_ptr<DbProvider> databases(&provider, [](DbProvider*) {});
  const IdentityAccount account = rig.run(IdentityAccount::fromPhrase(crypto::SecretBytes(crypto::textBytes(
      "legal winner thank year wave sausage worth useful legal winner thank yellow"))));
  const qm::testing::FakeTrustSafety ts;

  auto network = p2p::InMemoryNetwork::create();
  auto serverHost = std::make_shared<p2p::Host>(p2p::memoryHostOptions(*network, 0x62));
  loop.runUntilComplete(serverHost->start());
  auto relay = std::make_unique<qm::testing::FakeRelayServer>(*serverHost);

  // The peer-to-peer side runs as the account's own key, as it does for the
  // open identity.
  auto identity = std::make_shared<p2p_service::testing::FakeP2PIdentity>();
  identity->publicKey = std::string(64, 'c');
  identity->seed = crypto::SecretBytes(account.keyPair().seed());
  auto settings = std::make_shared<p2p_service::testing::FakeP2PSettings>();
  settings->bellwake.servers = {p2p_worker::BellwakeServerInfo{
      .peerId = serverHost->peerId().toText(), .address = serverHost->listenAddresses().at(0).toText(), .priority = 1}};
  auto log = std::make_shared<p2p_worker::testing::WorkerLog>();
  TollamereP2PCoordinator::Options options;
  options.identity = identity;
  options.settings = settings;
  options.launcher = p2p_service::p2pWorkerLauncher(relayWorkerEntry(network, log));
  auto coordinator = TollamereP2PCoordinator::create(std::move(options));

  auto inbox = inbox_services::SFInboxService::create(inbox_services::coordinatorInboxRelay(coordinator), identityDatabasesOf(rig.service));
  inbox->connect();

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
  const std::string me = *coordinator->peerId();
  ASSERT_EQ(me, peerIdFromEd25519(account.keyPair().publicKey()));

  const std::shared_ptr<TrustSafetyRelay> tsRelay = coordinatorTrustSafetyRelay(coordinator);
  StreamController<RelayUpTick> ticks;
  auto blocks = IdentityBlockList::create(databases);
  rig.run(blocks->load());
  auto outbox = IdentityReportOutbox::create([&] { return coordinator->isStarted(); }, databases, ticks.stream(),
                                             tsRelay, ts.peerId());
  const auto& sealKey = ts.sealPublicKey();
  IdentityContentReports reports([] { return reportApp("test"); }, blocks, outbox,
                                 [&account] { return reporterOf(&account); },
                                 Bytes(sealKey.begin(), sealKey.end()));

  // A report goes sealed to Trust & Safety's mailbox folder, from us.
  const ReportSubject subject{BlockedKind::person, "12D3KooWBadPeer", "Bad", std::nullopt, std::nullopt};
  EXPECT_EQ(complete(reports.report(subject, ReportReason::spam, "keeps asking for coins")), ReportDelivery::sent);
  const auto onRelay = relay->mailbox(p2p::PeerId::fromText(ts.peerId()), "reports");
  ASSERT_EQ(onRelay.size(), 1u);
  EXPECT_EQ(onRelay[0].message.senderPeerId.toText(), me);
  // Stored with priority 4, which the relay's scale (up to 3) holds as high.
  EXPECT_EQ(onRelay[0].message.priority, relay::MessagePriority::high);
  const auto opened = ts.openReport(onRelay[0].message.payload);
  EXPECT_TRUE(opened.signatureValid);
  const Value report = jsonDecode(opened.signedText);
  EXPECT_EQ(report.requireText("reporterPeerId"), me);
  EXPECT_EQ(report.requireText("targetPeerId"), "12D3KooWBadPeer");
  EXPECT_EQ(report.requireText("note"), "keeps asking for coins");
  // Child safety, stored with priority 6, goes ahead of it as urgent.
  EXPECT_EQ(complete(reports.report(subject, ReportReason::child_safety, "")), ReportDelivery::sent);
  const auto both = relay->mailbox(p2p::PeerId::fromText(ts.peerId()), "reports");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1].message.priority, relay::MessagePriority::urgent);
  const auto rows = outbox->reports();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].sentAt.has_value() && rows[1].sentAt.has_value());
  // Both made at the same instant of the held clock: either order.
  EXPECT_EQ(rows[0].priority + rows[1].priority, 10);
  EXPECT_NE(rows[0].priority, rows[1].priority);

  // Trust & Safety answers in our "trust-safety" folder; starting the
  // notices reads that folder through the coordinator.
  Notice sent;
  sent.noticeId = "n-over-relay";
  sent.type = "ack";
  sent.recipientPeerId = me;
  sent.reportId = report.requireText("reportId");
  sent.title = "Thanks";
  sent.body = "We got your report";
  sent.createdAt = DateTime::utc(2026, 12, 2);
  const crypto::Bytes32 ourSeal = sealKeyPairOf(account).publicKey().bytes();
  const DateTime now = loop.wallNow().toUtc();
  relay->store(relay::SFMessage("notice-1", p2p::PeerId::fromText(me), p2p::PeerId::fromText(ts.peerId()),
                                ts.sealNotice(sent.toJson(), Bytes(ourSeal.begin(), ourSeal.end())),
                                relay::MessagePriority::normal, now.millisecondsSinceEpoch() + 86'400'000, 0,
                                relay::SFMessageFlags{0}, now.millisecondsSinceEpoch(),
                                std::string(kTrustSafetyFolder)));
  auto notices = IdentityTrustSafetyNotices::create(
      databases, std::make_shared<InboxOfNotices>(inbox), ticks.stream(), tsRelay,
      [&account, me] { return noticeRecipientOf(&account, me); }, ts.peerId());
  complete(notices->start());
  ASSERT_TRUE(waitFor([&] { return notices->notices().size() == 1; }));
  const TrustSafetyNotice& kept = notices->notices()[0];
  EXPECT_EQ(kept.noticeId, "n-over-relay");
  EXPECT_EQ(kept.reportId, sent.reportId);
  EXPECT_EQ(notices->forReport(*sent.reportId).size(), 1u);
  EXPECT_EQ(TrustSafetyNoticeRows::load(*provider.identity()).size(), 1u);

  // Acknowledged: after the batch delay the relay confirms it.
  settleFor(loop, inbox_services::SFInboxService::kBatchDelay + Duration::milliseconds(10));
  ASSERT_TRUE(waitFor([&] {
    const auto row = inboxMessageByBellwakeId(*provider.identity(), "notice-1");
    return row && row->status == InboxMessageStatus::delivered;
  }));

  notices->dispose();
  outbox->dispose();
  blocks->dispose();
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
}  // namespace qm::app::trust_safety_over_relay
