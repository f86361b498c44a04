// The start-up controller over the real services with the real peer-to-peer
// worker speaking to a loopback relay server on the in-memory network, and
// the real wallet worker (startup_relay_rig.h): the peer sessions check the
// app record, publish their keys and open the offline payments against
// that server.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/bitcoin_wallet_service.h"
#include "app/services/deep_link_router.h"
#include "app/services/peer_sessions/app_guard.h"
#include "app/services/peer_sessions/app_record.h"
#include "app/services/startup/running_states.h"
#include "app/services/startup/startup_relay_rig.h"
#include "app/services/trust_safety_services.h"

namespace qm::app {
namespace startup_over_fake_relay_test {

using testing::RelayRig;

TEST(StartupOverFakeRelay, AWholeStartOverTheRealWorkerReachesTheRelayAndStopsInOrder) {
  RelayRig rig;
  rig.storeNodeConfig();
  rig.storeIdentity();
  std::vector<std::string> stops;
  rig.stopWallet = [&stops, &rig](BitcoinWalletService& wallet) -> Future<void> {
    // The wallet stops first, with the peer-to-peer side still up.
    stops.push_back(rig.real()->isStarted() ? "wallet (peer-to-peer side up)" : "wallet (peer-to-peer side down)");
    Future<void> stopping = wallet.shutdown();
    co_await stopping;
  };
  rig.make();
  std::vector<StartupProvider> providers = rig.run(rig.controller->initialize());

  EXPECT_TRUE(rig.inOrder({"✅ S&F Inbox Service initialized", "✅ Notification Service initialized",
                           "🔗 Initializing P2P networking...", "✅ P2P system ready (running in isolate)",
                           "✅ Presence tracking started", "✅ P2P coordinator connected to wallet service",
                           "💸 Initializing P2P SPV payment service...", "✅ P2P SPV payment service ready",
                           "✅ Offline payments ready", "✅ ViruDuz ready"}))
      << rig.dump();
  for (const std::string& line : rig.console.lines()) {
    EXPECT_EQ(line.find("Peer sessions unavailable"), std::string::npos) << line;
    EXPECT_EQ(line.find("legal winner"), std::string::npos) << line;
  }

  // The providers by type and order, the services of the peer-to-peer
  // subsystems real ones.
  const char* const order[] = {
      "IdentityAccountManager", "IdentityAuthService",  "DeepLinkService",         "DatabaseService",
      "DbProvider",             "TollamereP2PCoordinator", "ContactService",       "PresenceService",
      "DirectoryService",       "IdentitySwitchService", "BitcoinWalletService",   "WalletBalanceProvider",
      "IncomingPaymentTracker", "HeaderHistoryPolicy",  "NetworkSyncStatusProvider", "PaymentService",
      "AgentAccessService",     "AgentApprovals",       "ThemeManager",            "AppLockService",
      "UserProfileService",     "ProfileSyncService",   "ParticipantAvatarService", "P2PSettingsService",
      "NodeConfigService",      "NotificationService",  "NotificationSettingsService", "BlockList",
      "Blocks",                 "ReportOutbox",         "ContentReports",          "TrustSafetyNotices",
      "UpdateCheckService",
  };
  ASSERT_EQ(providers.size(), std::size(order));
  for (std::size_t i = 0; i < providers.size(); ++i) EXPECT_EQ(providers[i].typeName, order[i]) << i;
  auto objectOf = [&providers](const std::string& type) {
    for (const StartupProvider& p : providers) {
      if (p.typeName == type) return p.object;
    }
    return std::shared_ptr<void>();
  };
  auto coordinator = std::static_pointer_cast<TollamereP2PCoordinator>(objectOf("TollamereP2PCoordinator"));
  EXPECT_EQ(coordinator->service(), rig.real());
  EXPECT_TRUE(std::static_pointer_cast<PresenceService>(objectOf("PresenceService"))->service());
  EXPECT_TRUE(std::static_pointer_cast<DirectoryService>(objectOf("DirectoryService"))->service());
  EXPECT_TRUE(std::static_pointer_cast<IdentitySwitchService>(objectOf("IdentitySwitchService"))->service());
  EXPECT_TRUE(std::static_pointer_cast<IdentityAuthService>(objectOf("IdentityAuthService"))->service());
  EXPECT_TRUE(std::static_pointer_cast<PaymentService>(objectOf("PaymentService"))->service());
  EXPECT_TRUE(std::static_pointer_cast<NotificationService>(objectOf("NotificationService"))->service());
  EXPECT_TRUE(
      std::static_pointer_cast<NotificationSettingsService>(objectOf("NotificationSettingsService"))->service());
  EXPECT_TRUE(std::dynamic_pointer_cast<IdentityBlockList>(std::static_pointer_cast<BlockList>(objectOf("BlockList"))));
  EXPECT_TRUE(
      std::dynamic_pointer_cast<IdentityReportOutbox>(std::static_pointer_cast<ReportOutbox>(objectOf("ReportOutbox"))));
  EXPECT_TRUE(std::dynamic_pointer_cast<IdentityTrustSafetyNotices>(
      std::static_pointer_cast<TrustSafetyNotices>(objectOf("TrustSafetyNotices"))));
  // The desktop's links go through the router over the program's source.
  EXPECT_TRUE(std::dynamic_pointer_cast<DeepLinkRouter>(
      std::static_pointer_cast<DeepLinkService>(objectOf("DeepLinkService"))));
  EXPECT_TRUE(rig.links->listener);

  // What the lock screen and the band read.
  EXPECT_TRUE(peerNetworkStateOf(coordinator)->networkRunning());
  std::shared_ptr<IdentityHolderGuard> holder = runningIdentityGuard();
  EXPECT_FALSE(holder->elsewhere().has_value());

  // The peer sessions spoke to the relay: the app record names this app.
  const std::optional<std::string> peerId = rig.real()->peerId();
  ASSERT_TRUE(peerId.has_value());
  ASSERT_TRUE(StartupController::appGuard);
  std::shared_ptr<peer_sessions::AppGuard> guard = StartupController::appGuard.get();
  rig.wait([&] {
    return !rig.appRecords(*peerId).empty() && guard->standing() == peer_sessions::AppStanding::here;
  });
  EXPECT_EQ(rig.appRecords(*peerId), std::vector<std::string>{"quillmoor"});
  EXPECT_EQ(guard->standing(), peer_sessions::AppStanding::here);
  EXPECT_GT(rig.relay->submissions(), 0u);

  // Shutdown: the wallet, then the peer-to-peer side, then the databases.
  rig.console.clear();
  rig.run(rig.controller->shutdown());
  EXPECT_EQ(stops, std::vector<std::string>{"wallet (peer-to-peer side up)"});
  EXPECT_FALSE(rig.real()->isStarted());
  EXPECT_FALSE(peerNetworkStateOf(coordinator)->networkRunning());
  EXPECT_TRUE(rig.inOrder({"DbService: All Db instances closed"})) << rig.dump();
}

}  // namespace startup_over_fake_relay_test
}  // namespace qm::app
