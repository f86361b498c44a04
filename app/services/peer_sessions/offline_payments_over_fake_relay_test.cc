// Offline payments between two identities over the whole chain: each
// identity has its coordinator service with its worker on a thread of its
// own, whose real relay client speaks to a loopback relay server on the
// in-memory network; its peer sessions (keys published there), its inbox
// over the coordinator, its identity database, anchor registry and
// publisher (documents on that server) and its offline payment service.
// The wallets are one facade over a FakeWalletWorker answering with real
// derivations (offline_payment_test_support.h). The virtual clock
// throughout; the clock waits in real time for the workers' answers.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <source_location>
#include <string>
#include <vector>

#include "app/p2p_worker/bellwake_config.h"
#include "app/p2p_worker/p2p_isolate_coordinator.h"
#include "app/p2p_worker/p2p_isolate_test_support.h"
#include "app/services/offline_payment_test_support.h"
#include "app/services/p2p_bridge_actor.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/p2p_coordinator_test_support.h"
#include "app/services/peer_sessions/app_guard.h"
#include "app/services/peer_sessions/coordinator_mailboxes.h"
#include "app/services/peer_sessions/offline_payment_seals.h"
#include "app/services/peer_sessions/owner_keys.h"
#include "app/services/peer_sessions/payment_sessions.h"
#include "app/services/peer_sessions/peer_sessions.h"
#include "app/services/published_document_store.h"
#include "app/services/secure_storage_service.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/in_memory_network.h"
#include "testing/fake_relay_server.h"

namespace qm::app::peer_sessions {
namespace offline_payments_over_fake_relay_test {

namespace t = qm::app::testing;
namespace rig = qm::app::testing::offline_payment_rig;
namespace ps = payment_services;
using p2p_service::TollamereP2PCoordinator;
using p2p_service::testing::settleFor;
using p2p_service::testing::settleUntil;

constexpr std::uint8_t kServerSeed = 0x63;

// Runs the loop until `done` holds, the virtual clock standing still while
// it waits (in real time) for the workers' answers.
bool waitFor(EventLoop& loop, const std::function<bool()>& done, Duration limit = Duration::seconds(60)) {
  EventLoop::ExternalWork answer = loop.beginExternalWork();
  return settleUntil(loop, [&] {
    if (done()) answer.release();
    return done();
  }, limit);
}
template <class T>
T wait(EventLoop& loop, Future<T> future, std::source_location where = std::source_location::current()) {
  waitFor(loop, [&] { return future.isCompleted(); });
  if (!future.isCompleted()) throw StateError("not completed, line " + std::to_string(where.line()));
  return future.get();
}
inline void wait(EventLoop& loop, Future<void> future, std::source_location where = std::source_location::current()) {
  waitFor(loop, [&] { return future.isCompleted(); });
  if (!future.isCompleted()) throw StateError("not completed, line " + std::to_string(where.line()));
  future.get();
}

// One identity, as the peer-session start makes it.
struct Party {
  Party(EventLoop& loop, t::Brc100Rig& wallet, std::shared_ptr<p2p::InMemoryNetwork> network,
        const p2p_worker::BellwakeServerInfo& server, const char* phrase, const std::string& dbName,
        std::vector<std::string> wallets)
      : loop(loop), wallet(wallet), walletIds(std::move(wallets)) {
    account = std::make_shared<const IdentityAccount>(wallet.identity(phrase));
    peerId = t::peerIdOf(*account);
    identity->publicKey = account->publicKey();
    identity->seed = account->seed();
    settings->bellwake.servers = {server};
    TollamereP2PCoordinator::Options options;
    options.identity = identity;
    options.settings = settings;
    options.launcher = p2p_service::p2pWorkerLauncher(
        p2p_worker::P2PIsolateCoordinator::workerEntry(p2p_worker::testing::hostRoutingOptions(
            std::move(network), log->writer(), p2p_worker::testing::realRelayParts(/*documents=*/true))));
    coordinator = TollamereP2PCoordinator::create(std::move(options));
    own = std::make_shared<CoordinatorMailboxes>(coordinator);
    peers = std::make_shared<CoordinatorPeerMailboxes>(coordinator);
    sessions = wait(loop, PeerSessions::open(account->seed(), secrets));
    guard = std::make_shared<AppGuard>(sessions->peerId(), peers, own, PeerSessionFolders("test"));
    ownerKeys = std::make_shared<OwnerKeys>(sessions, own, guard, nullptr);
    payments = std::make_shared<PaymentSessions>(sessions, peers, guard);
    database = db::Database::open({wallet.documents.path(), dbName, DbService::identitySchemas()});
    inbox = inbox_services::SFInboxService::create(inbox_services::coordinatorInboxRelay(coordinator),
                                                   std::make_shared<rig::FixedDatabases>(database));
    coordinator->setInboxService(inbox);
    registry = std::make_shared<PaymentAnchorRegistry>(database);
    publisher = std::make_shared<PaymentAnchorPublisher>(wallet.facade,
                                                         std::make_shared<CoordinatorDocumentStore>(coordinator),
                                                         registry);
    makeService();
  }
  ~Party() {
    if (service) service->dispose();
    wait(loop, ownerKeys->dispose());
    inbox->dispose();
    coordinator->dispose();
    settleFor(loop, Duration::seconds(10));
  }

  void makeService() {
    const std::vector<std::string> ids = walletIds;
    service = ps::OfflinePaymentService::create(account, inbox, database, coordinatorOfflinePaymentRelay(coordinator),
                                                offlinePaymentSealsOf(payments), publisher, registry,
                                                [ids] { return makeReadyFuture(ids); }, wallet.facade);
    listening = service->events().listen(
        [this](const ps::OfflinePaymentEventPtr& e) { events.push_back(ps::offlinePaymentStatusText(e->status)); });
  }
  // A new service over the same stores and sessions, as after a restart.
  void restart() {
    service->dispose();
    listening.cancel();
    events.clear();
    makeService();
  }

  void up() {
    wait(loop, coordinator->initialize());
    wait(loop, coordinator->start());
    ASSERT_TRUE(coordinator->isStarted());
    ASSERT_EQ(coordinator->peerId(), peerId);
  }

  std::optional<OfflinePaymentSend> sendOf(const std::string& paymentId) {
    auto c = offlinePaymentSends(*database);
    return c.findFirst(OfflinePaymentSend::paymentIdEqualTo(c, paymentId));
  }
  std::vector<PaymentReceived> received() {
    auto c = paymentReceiveds(*database);
    return c.findAll(c.query());
  }

  EventLoop& loop;
  t::Brc100Rig& wallet;
  std::vector<std::string> walletIds;
  std::shared_ptr<const IdentityAccount> account;
  std::string peerId;
  std::shared_ptr<p2p_service::testing::FakeP2PIdentity> identity =
      std::make_shared<p2p_service::testing::FakeP2PIdentity>();
  std::shared_ptr<p2p_service::testing::FakeP2PSettings> settings =
      std::make_shared<p2p_service::testing::FakeP2PSettings>();
  std::shared_ptr<p2p_worker::testing::WorkerLog> log = std::make_shared<p2p_worker::testing::WorkerLog>();
  std::shared_ptr<TollamereP2PCoordinator> coordinator;
  host::InMemorySecureStorage store;
  SecureStorageService keychain{store};
  std::shared_ptr<KeychainSecrets> secrets = std::make_shared<KeychainSecrets>(keychain);
  std::shared_ptr<CoordinatorMailboxes> own;
  std::shared_ptr<CoordinatorPeerMailboxes> peers;
  std::shared_ptr<PeerSessions> sessions;
  std::shared_ptr<AppGuard> guard;
  std::shared_ptr<OwnerKeys> ownerKeys;
  std::shared_ptr<PaymentSessions> payments;
  std::shared_ptr<db::Database> database;
  std::shared_ptr<inbox_services::SFInboxService> inbox;
  std::shared_ptr<PaymentAnchorRegistry> registry;
  std::shared_ptr<PaymentAnchorPublisher> publisher;
  std::shared_ptr<ps::OfflinePaymentService> service;
  std::vector<std::string> events;
  StreamSubscription<ps::OfflinePaymentEventPtr> listening;
};

TEST(OfflinePaymentsOverFakeRelay, APaymentWaitsInTheRelayMailboxUntilThePayeeStarts) {
  ConsoleCapture console;
  std::shared_ptr<rig::WalletScript> script = rig::OfflineRig::makeScript();
  t::Brc100Rig wallet(rig::offlineWalletScript(script), "test");
  EventLoop& loop = *wallet.loop;
  std::shared_ptr<p2p::InMemoryNetwork> network = p2p::InMemoryNetwork::create();
  auto serverHost = std::make_shared<p2p::Host>(p2p::memoryHostOptions(*network, kServerSeed));
  wait(loop, serverHost->start());
  auto relay = std::make_unique<qm::testing::FakeRelayServer>(*serverHost);
  const p2p_worker::BellwakeServerInfo server{.peerId = serverHost->peerId().toText(),
                                              .address = serverHost->listenAddresses().at(0).toText(),
                                              .priority = 1};
  {
    Party alice(loop, wallet, network, server, t::kAlicePhrase, "alice_relay_db", {"a1"});
    Party bob(loop, wallet, network, server, t::kCarolPhrase, "bob_relay_db", {"b1", "b2"});
    wait(loop, wallet.facade->setActiveWalletId("b1"));
    alice.up();
    bob.up();
    // Bob's keys and his usual anchor are on the relay; then his
    // peer-to-peer side stops.
    wait(loop, bob.ownerKeys->run());
    ASSERT_TRUE(wait(loop, bob.publisher->publish(bob.account, "b1")).has_value());
    wait(loop, bob.coordinator->stop());
    ASSERT_FALSE(bob.coordinator->isStarted());

    // Alice pays: sealed for Bob's session, left in his mailbox on the relay.
    wait(loop, alice.service->initialize(alice.peerId));
    const OfflinePaymentSend built =
        wait(loop, alice.service->sendOfflinePayment(2500, "rent", bob.peerId, std::nullopt, "a1"));
    const p2p::PeerId bobId = p2p::PeerId::fromText(bob.peerId);
    waitFor(loop, [&] { return alice.sendOf(built.paymentId)->status == "handedOff"; });
    ASSERT_EQ(alice.sendOf(built.paymentId)->status, "handedOff") << console.lines().size();
    ASSERT_EQ(relay->mailbox(bobId, "wallet/offline-payments").size(), 1u);
    // What waits there is sealed: neither the memo nor the package shows.
    const crypto::Bytes waiting = relay->mailbox(bobId, "wallet/offline-payments")[0].message.payload;
    EXPECT_EQ(std::string(waiting.begin(), waiting.end()).find("rent"), std::string::npos);
    EXPECT_EQ(std::string(waiting.begin(), waiting.end()).find("beef|"), std::string::npos);
    EXPECT_TRUE(bob.received().empty());

    // Bob starts: his tick pulls the message through his inbox, opens it in
    // his session, validates and credits it once.
    wait(loop, bob.coordinator->start());
    ASSERT_TRUE(bob.coordinator->isStarted());
    wait(loop, bob.service->initialize(bob.peerId));
    wait(loop, bob.service->tick());
    waitFor(loop, [&] { return bob.received().size() == 1 && bob.received()[0].imported; });
    ASSERT_EQ(bob.received().size(), 1u) << [&] {
      std::string out;
      for (const auto& l : console.lines()) out += l + "\n";
      return out;
    }();
    const PaymentReceived got = bob.received()[0];
    EXPECT_TRUE(got.imported);
    EXPECT_EQ(got.hostAmount, 2500);
    EXPECT_EQ(got.paymentId, built.paymentId);
    EXPECT_EQ(got.description, "rent");
    EXPECT_EQ(got.senderPeerId, std::optional<std::string>(alice.peerId));
    EXPECT_EQ(wallet.receivedOf("ValidateBEEF").size(), 1u);
    // This relay keeps a message marked delivered and hands it out on every
    // later read: the restart below reads it again.
    EXPECT_EQ(relay->mailbox(bobId, "wallet/offline-payments").size(), 1u);

    // Alice's follow-up sees it on the network: collected.
    {
      std::lock_guard lock(script->mutex);
      script->statuses[*built.txid] = {rig::StatusAnswer{.networkStatus = "SEEN_ON_NETWORK"}};
    }
    wait(loop, alice.service->checkNow(built.paymentId));
    EXPECT_EQ(alice.sendOf(built.paymentId)->status, "collected");
    EXPECT_EQ(std::count(alice.events.begin(), alice.events.end(), "OfflinePaymentStatus.collected"), 1);

    // Both restart: the message read again from the relay is neither
    // credited nor validated again, and nothing is sent again.
    alice.restart();
    bob.restart();
    wait(loop, alice.service->initialize(alice.peerId));
    wait(loop, bob.service->initialize(bob.peerId));
    wait(loop, alice.service->tick());
    wait(loop, bob.service->tick());
    EXPECT_EQ(wallet.receivedOf("ValidateBEEF").size(), 1u);
    ASSERT_EQ(bob.received().size(), 1u);
    EXPECT_EQ(alice.sendOf(built.paymentId)->status, "collected");
    EXPECT_TRUE(alice.events.empty());
    EXPECT_TRUE(bob.events.empty());
    for (const std::string& line : console.lines()) EXPECT_EQ(line.find("beef|"), std::string::npos) << line;
  }
  settleFor(loop, Duration::seconds(1));
  relay.reset();
  serverHost->stop();
  loop.runUntilIdle();
}

}  // namespace offline_payments_over_fake_relay_test
}  // namespace qm::app::peer_sessions
