#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/p2p_worker/p2p_coordinator_actor.h"
#include "app/p2p_worker/p2p_worker_test_support.h"
#include "app/p2p_worker/token_test_support.h"

namespace qm::app::p2p_worker {
namespace {

// The holder or sender is a whole worker: its coordinator with the default
// token protocols, its wallet side a fake whose answers come back through
// the coordinator's wallet-answer router. The other side is another
// worker's token protocols on their own host, under the shipped policy
// (every peer refused) or one that allows the worker.
struct WholeWorker {
  testing::WorkerWorld world;
  ConsoleCapture console;
  testing::TokenWalletSide wallet;
  std::shared_ptr<std::vector<WalletAnswerRouter>> routers = std::make_shared<std::vector<WalletAnswerRouter>>();
  runtime::ActorRefPtr coordinator;
  testing::TokenSide other;

  explicit WholeWorker(bool allowed) {
    registerP2PIsolateMessageTypes();
    other.host = testing::paymentHost(*world.network, 0x02);
    world.loop->runUntilComplete(other.host->start());
    other.stamp = TokenStampProtocol::create(other.wallet.sendToMain(), other.host, other.policy);
    other.transfer = TokenTransferProtocol::create(other.wallet.sendToMain(), other.policy);
    other.wallet.stamp = other.stamp;
    other.wallet.transfer = other.transfer;
    other.policy->everyone = allowed;
    std::weak_ptr<TokenStampProtocol> stamp = other.stamp;
    std::weak_ptr<TokenTransferProtocol> transfer = other.transfer;
    other.host->setHandler(std::string(kTokenStampProtocol.protocolString), [stamp](std::shared_ptr<p2p::Stream> s) {
      if (auto p = stamp.lock()) unawaited(p->handleStream(std::move(s)));
    });
    other.host->setHandler(std::string(kTokenTransferProtocol.protocolString),
                           [transfer](std::shared_ptr<p2p::Stream> s) {
                             if (auto p = transfer.lock()) unawaited(p->handleStream(std::move(s)));
                           });

    P2PCoordinatorParts parts = testing::standInParts(world, routers.get());
    parts.sendToMain = wallet.sendToMain();
    parts.tokenStampProtocol = nullptr;
    parts.tokenTransferProtocol = nullptr;
    auto routerList = routers;
    wallet.router = [routerList](P2PMessagePtr answer) {
      if (!routerList->empty()) routerList->back()(std::move(answer));
    };
    coordinator = world.loop->runUntilComplete(
        world.system->spawn("p2p-coordinator", [parts] { return std::make_shared<P2PCoordinatorActor>(parts); }));
    InitializeP2PKeys keys = testing::testInitializeKeys();
    keys.config.enableDHT = false;
    keys.bellwakeConfig.reset();
    keys.bootstrapPeers = {};
    coordinator->tell(std::make_shared<InitializeP2PMessage>(std::move(keys)));
    coordinator->tell(std::make_shared<StartP2PMessage>());
    settle(Duration::seconds(5));
    ValueList addresses;
    for (const p2p::Multiaddr& a : other.host->listenAddresses()) addresses.emplace_back(a.toText());
    coordinator->tell(std::make_shared<AddPeerAddressesCommand>(
        AddPeerAddressesKeys{.peerId = other.peerText(), .addresses = addresses}));
    settle(Duration::seconds(1));
  }
  ~WholeWorker() {
    coordinator.reset();
    other.host->stop();
    world.loop->runUntilIdle();
  }
  void settle(Duration d) { world.loop->runUntilComplete(delay(d)); }
};

TEST(TokenEndToEnd, UnderTheShippedPolicyAStrangersExchangesAskNothingOfTheWallet) {
  WholeWorker w(false);
  ASSERT_TRUE(w.world.logged("[P2PCoordinator] ✅ All services started successfully"));

  w.coordinator->tell(std::make_shared<InitiateTokenStampCommand>(testing::stampCommandKeys(w.other.peerText())));
  w.settle(Duration::seconds(5));
  EXPECT_TRUE(w.world.logged("[P2PCoordinator] 🪙 Initiating token stamp to " + w.other.peerText()));
  EXPECT_TRUE(w.world.logs.contains("[P2PCoordinator] ✅ Token stamp session initiated: stmp_"));
  const auto rejected = w.wallet.all<TokenStampFailedEvent>();
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0]->error, "Stamp requests are not accepted");

  w.coordinator->tell(std::make_shared<InitiateTokenTransferCommand>(testing::transferCommandKeys(w.other.peerText())));
  w.settle(Duration::seconds(35));
  // No answer: the sender's stream read fails, which the coordinator
  // reports for the exchange that never began.
  const auto failed = w.wallet.all<TokenTransferFailedEvent>();
  ASSERT_FALSE(failed.empty());
  EXPECT_EQ(failed[0]->sessionId, "unknown");
  EXPECT_EQ(failed[0]->tokenUuid, "uuid-1");
  EXPECT_TRUE(w.world.logs.contains("[P2PCoordinator] ❌ Token transfer initiation failed: "));

  // The other side refused both, and its wallet was never asked.
  EXPECT_TRUE(w.other.wallet.commandTypes().empty());
  const auto refused = w.other.wallet.all<TokenTransferFailedEvent>();
  ASSERT_EQ(refused.size(), 1u);
  EXPECT_EQ(refused[0]->error, "Transfer offers are not accepted");
  EXPECT_TRUE(w.wallet.commandTypes().empty());
}

TEST(TokenEndToEnd, AnAllowedTransferRunsThroughTheCoordinator) {
  WholeWorker w(true);
  w.coordinator->tell(std::make_shared<InitiateTokenTransferCommand>(testing::transferCommandKeys(w.other.peerText())));
  w.settle(Duration::seconds(5));
  EXPECT_TRUE(w.world.logs.contains("[P2PCoordinator] ✅ Token transfer session initiated: tok_"));
  // The sender's build went out and its answer came back through the router.
  EXPECT_EQ(w.wallet.commandTypes(), (std::vector<std::string>{"WalletBuildTokenTransferCommand"}));
  ASSERT_EQ(w.wallet.all<TokenTransferCompletedEvent>().size(), 1u);
  EXPECT_EQ(w.other.wallet.commandTypes(),
            (std::vector<std::string>{"WalletGetReceiveAddressCommand", "WalletProvisionWitnessFundingCommand",
                                      "WalletImportTokenBeefCommand", "WalletBuildWitnessTxCommand"}));
  ASSERT_EQ(w.other.wallet.all<TokenTransferReceivedEvent>().size(), 1u);
}

}  // namespace
}  // namespace qm::app::p2p_worker
