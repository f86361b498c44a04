// Two coordinator services, each with its worker on a thread of its own
// over one in-memory network and the shipped token protocols: the issuer
// or recipient also has the real wallet facade over a scripted wallet
// worker, reached through the wallet request handlers. A stranger's stamp
// request is answered "stamp_reject", its transfer offer is left
// unanswered, and the target's wallet worker is never asked anything.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/p2p_worker/p2p_host_messages.h"
#include "app/p2p_worker/p2p_isolate_coordinator.h"
#include "app/p2p_worker/p2p_isolate_test_support.h"
#include "app/p2p_worker/token_messages.h"
#include "app/services/coin_services_test_support.h"
#include "app/services/p2p_coordinator_service.h"
#include "app/services/p2p_coordinator_test_support.h"
#include "app/services/p2p_wallet_request_handlers.h"
#include "platform/p2p/in_memory_network.h"

namespace qm::app::p2p_service {
namespace {

namespace pw = p2p_worker;
using testing::settleUntil;

// A worker whose root runs the real coordinator actor with the token
// protocols it ships (every peer refused).
p2p_worker::P2PIsolateOptions shippedTokenOptions(std::shared_ptr<p2p::InMemoryNetwork> network,
                                                  std::function<void(const std::string&)> logWrite) {
  p2p_worker::P2PIsolateOptions options;
  options.logWrite = std::move(logWrite);
  options.makeCoordinator = [network](pw::SendToMain send, pw::RegisterWalletResponseHandler registerHandler) {
    auto slot = std::make_shared<pw::testing::NetworkActorSlot>();
    pw::P2PCoordinatorParts parts = pw::testing::workerStandInParts(network, slot);
    parts.sendToMain = std::move(send);
    parts.registerWalletResponseHandler = std::move(registerHandler);
    parts.tokenStampProtocol = nullptr;
    parts.tokenTransferProtocol = nullptr;
    return std::make_shared<pw::testing::HostRoutingRoot>(std::move(parts), slot);
  };
  return options;
}

// Records every request and answers none.
qm::testing::FakeWalletReply silentWallet(const ValueMap&) { return {}; }

struct Side {
  Side(EventLoop& loop, std::shared_ptr<p2p::InMemoryNetwork> network, std::uint8_t seed, bool withWallet)
      : loop(loop), fake(qm::testing::FakeWalletWorker::Options{.script = silentWallet}) {
    identity->publicKey = std::string(64, static_cast<char>('a' + seed));
    identity->seed = crypto::SecretBytes(crypto::Bytes(32, seed));
    if (withWallet) {
      BitcoinWalletService::Options walletOptions;
      walletOptions.keychain = &keychain;
      walletOptions.documentsDirectory = documents.path();
      walletOptions.launcher = walletWorkerLauncher(fake.entry());
      walletOptions.residentMemory = qm::app::testing::fakeResidentMemory;
      wallet = BitcoinWalletService::create(std::move(walletOptions));
      Future<void> started = wallet->initialize(nullptr, "test");
      loop.runUntilComplete(started);
    }
    auto coordinatorCell = std::make_shared<std::weak_ptr<TollamereP2PCoordinator>>();
    handlers = WalletServiceRequests::create(
        {.walletService = [this] { return wallet; },
         .book = nullptr,
         .sendToMailbox =
             [coordinatorCell](std::string folder, Bytes payload, std::int64_t priority, std::string recipient,
                               bool persistent) {
               return coordinatorMailboxSend(*coordinatorCell)(std::move(folder), std::move(payload), priority,
                                                               std::move(recipient), persistent);
             },
         .network = [] { return std::string("test"); }});
    TollamereP2PCoordinator::Options options;
    options.identity = identity;
    options.settings = settings;
    options.walletRequests = handlers;
    options.launcher = p2pWorkerLauncher(p2p_worker::P2PIsolateCoordinator::workerEntry(
        shippedTokenOptions(std::move(network), log->writer())));
    coordinator = TollamereP2PCoordinator::create(std::move(options));
    *coordinatorCell = coordinator;
    subscription = coordinator->p2pMessages().listen([this](const P2PMessagePtr& m) { messages.push_back(m); });
  }

  std::optional<std::string> run(Future<void> operation) {
    settleUntil(loop, [&] { return operation.isCompleted(); }, Duration::seconds(120));
    if (!operation.isCompleted()) return std::string("not completed");
    if (operation.hasError()) return errorText(operation.error());
    return std::nullopt;
  }

  std::vector<std::string> listenAddresses() const {
    std::vector<std::string> out;
    for (const auto& m : messages) {
      const auto* s = dynamic_cast<const p2p_worker::P2PStatusEvent*>(m.get());
      if (s == nullptr || s->status != "started" || !s->data) continue;
      if (const Value* list = s->data->find("addresses"); list != nullptr && list->isList()) {
        for (const Value& a : list->asList()) out.push_back(a.asText());
      }
    }
    return out;
  }

  template <class T>
  std::vector<std::shared_ptr<const T>> all() const {
    std::vector<std::shared_ptr<const T>> out;
    for (const auto& m : messages) {
      if (auto t = std::dynamic_pointer_cast<const T>(m)) out.push_back(t);
    }
    return out;
  }

  // What the scripted wallet worker was asked, past its start.
  std::vector<std::string> walletRequests() const {
    std::vector<std::string> out;
    for (const std::string& type : fake.receivedTypes()) {
      if (type != "InitializeWallet" && type != "Shutdown") out.push_back(type);
    }
    return out;
  }

  EventLoop& loop;
  db::testing::TempDir documents;
  host::InMemorySecureStorage keychain;
  qm::testing::FakeWalletWorker fake;
  std::shared_ptr<BitcoinWalletService> wallet;
  std::shared_ptr<WalletServiceRequests> handlers;
  std::shared_ptr<testing::FakeP2PIdentity> identity = std::make_shared<testing::FakeP2PIdentity>();
  std::shared_ptr<testing::FakeP2PSettings> settings = std::make_shared<testing::FakeP2PSettings>();
  std::shared_ptr<p2p_worker::testing::WorkerLog> log = std::make_shared<p2p_worker::testing::WorkerLog>();
  std::shared_ptr<TollamereP2PCoordinator> coordinator;
  std::vector<P2PMessagePtr> messages;
  StreamSubscription<P2PMessagePtr> subscription;
};

// Runs the loop, waiting in real time for the workers' threads, until
// `done` holds.
bool waitAcrossThreads(EventLoop& loop, const std::function<bool()>& done, Duration limit) {
  EventLoop::ExternalWork work = loop.beginExternalWork();
  const bool held = settleUntil(loop, [&] {
    if (done()) work.release();
    return done();
  }, limit);
  work.release();
  return held;
}

TEST(P2PTokenExchangesEndToEnd, UnderTheShippedPolicyAStrangerMakesTheTargetsWalletDoNothing) {
  auto loop = EventLoop::createVirtual(DateTime::utc(2026, 7, 8, 9, 10, 11, 0));
  ConsoleCapture console;
  LogCapture logs;
  auto network = p2p::InMemoryNetwork::create();
  Side stranger(*loop, network, 1, false);
  Side target(*loop, network, 2, true);
  for (Side* side : {&stranger, &target}) {
    ASSERT_EQ(side->run(side->coordinator->initialize()), std::nullopt);
    ASSERT_EQ(side->run(side->coordinator->start()), std::nullopt);
    side->coordinator->setWalletService(side->wallet);
  }
  const std::string targetId = *target.coordinator->peerId();
  ValueList addresses;
  for (const std::string& text : target.listenAddresses()) addresses.push_back(Value(text));
  ASSERT_FALSE(addresses.empty());
  stranger.coordinator->sendCommand(std::make_shared<const pw::AddPeerAddressesCommand>(
      pw::AddPeerAddressesKeys{.peerId = targetId, .addresses = addresses}));

  stranger.coordinator->sendCommand(std::make_shared<const pw::InitiateTokenStampCommand>(
      pw::InitiateTokenStampKeys{.issuerPeerId = targetId,
                                 .tokenIdHex = "ab01",
                                 .prevTokenTxHex = "0100",
                                 .prevWitnessTxHex = "0200",
                                 .stampMetadata = "meta",
                                 .stampCount = 0,
                                 .threshold = 3}));
  ASSERT_TRUE(waitAcrossThreads(*loop, [&] { return !stranger.all<pw::TokenStampFailedEvent>().empty(); },
                                Duration::seconds(60)));
  EXPECT_EQ(stranger.all<pw::TokenStampFailedEvent>()[0]->error, "Stamp requests are not accepted");

  stranger.coordinator->sendCommand(std::make_shared<const pw::InitiateTokenTransferCommand>(
      pw::InitiateTokenTransferKeys{.recipientPeerId = targetId,
                                    .archetype = "RNFT",
                                    .tokenIdHex = "ab01",
                                    .tokenUuid = "uuid-1",
                                    .programName = "prog",
                                    .parentTokenTxHex = "0300",
                                    .prevWitnessTxHex = "0400",
                                    .tokenChangePKH = "pkh-1",
                                    .tokenFundingTxHex = "0500"}));
  ASSERT_TRUE(waitAcrossThreads(*loop, [&] { return !target.all<pw::TokenTransferFailedEvent>().empty(); },
                                Duration::seconds(60)));
  EXPECT_EQ(target.all<pw::TokenTransferFailedEvent>()[0]->error, "Transfer offers are not accepted");
  // The offer is never answered: the sender gives up on its own.
  ASSERT_TRUE(waitAcrossThreads(*loop, [&] { return !stranger.all<pw::TokenTransferFailedEvent>().empty(); },
                                Duration::seconds(60)));
  EXPECT_EQ(stranger.all<pw::TokenTransferFailedEvent>()[0]->tokenUuid, "uuid-1");

  // Neither exchange reached the target's wallet.
  EXPECT_TRUE(target.walletRequests().empty());
  EXPECT_TRUE(target.all<pw::TokenStampCompletedEvent>().empty());

  for (Side* side : {&stranger, &target}) {
    EXPECT_EQ(side->run(side->coordinator->stop()), std::nullopt);
    side->coordinator->dispose();
  }
  testing::settleFor(*loop, Duration::seconds(10));
  for (Side* side : {&stranger, &target}) {
    side->subscription.cancel();
    if (side->wallet && side->wallet->isInitialized()) loop->runUntilComplete(side->wallet->shutdown());
    side->coordinator.reset();
  }
  testing::settleFor(*loop, Duration::seconds(1));
}

}  // namespace
}  // namespace qm::app::p2p_service
