// The offline state the screens read, over a real sync status provider fed
// the wallet worker's events: offline exactly when the network's state that
// the card and the footer name from the same facts is.

#include "app/ui/widgets/model/network_offline.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/network_sync_sources.h"
#include "app/services/network_sync_status_provider.h"
#include "app/services/network_sync_test_support.h"
#include "app/ui/core/services.h"
#include "app/ui/widgets/model/network_state.h"
#include "app/ui/widgets/model/network_state_test_support.h"
#include "app/wallet_worker/chain_messages.h"
#include "app/wallet_worker/lifecycle_messages.h"
#include "platform/async/broadcast.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace {

using app::sync_testing::status;

// The wallet worker's events the cases feed.
app::worker::WalletMessagePtr headerServiceFailed() { return app::sync_testing::cdnResult(false, "Failed host lookup"); }
app::worker::WalletMessagePtr fellBackToPeers() { return app::sync_testing::cdn(0, 0, "fallbackToP2P"); }
app::worker::WalletMessagePtr bitcoinPeers(std::int64_t count) { return app::sync_testing::heights(100, 900, false, count); }

TEST(NetworkOffline, IsOfflineExactlyWhenTheCardsStateIs) {
  using K = NetworkStateKind;
  const std::vector<app::worker::WalletMessagePtr> nothingAnswers = {
      status("initializing"), headerServiceFailed(), status("p2p_unavailable"), status("fully_initialized")};
  struct Case {
    const char* name;
    bool provided;
    std::vector<app::worker::WalletMessagePtr> events;
    // The wallet worker's event stream fails after the events.
    bool streamFails;
    bool offline;
    K state;
    // The coordinator of the screens: by default the peer network runs, no
    // peer of it connected.
    bool running = true;
    std::int64_t peers = 0;
    bool startFailed = false;
  };
  const Case cases[] = {
      {"no provider", false, {}, false, false, K::alone},
      {"the header service failed and no Bitcoin peer answered", true, nothingAnswers, false, true, K::offline},
      // Offline still, as the card says it: the error does not outrank it.
      {"a stream error while nothing answers", true, nothingAnswers, true, true, K::offline},
      {"the header service failed, the Bitcoin peers not tried yet", true, {status("initializing"), fellBackToPeers()},
       false, false, K::alone},
      {"a Bitcoin peer answers after all", true,
       {status("initializing"), headerServiceFailed(), status("p2p_unavailable"), bitcoinPeers(2)}, false, false,
       K::online},
      {"a stream error while a Bitcoin peer answers", true, {status("initializing"), bitcoinPeers(2)}, true, false,
       K::error},
      // A relay connected while no source of headers answers: something
      // answers, so nothing here is offline.
      {"the chain's sources down, a relay connected", true, nothingAnswers, false, false, K::online, true, 1},
      // The peer network's start failed before the header service did:
      // offline already, for the import pages as for the footer.
      {"the peer network's start failed, the header service not tried yet", true, {status("initializing")}, false,
       true, K::offline, false, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto loop = EventLoop::createVirtual();
    Services services;
    auto coordinator = std::make_shared<testing::NetworkFactsCoordinator>();
    coordinator->set(c.running, c.peers, false,
                     c.startFailed ? std::make_exception_ptr(StateError("Failed to start P2P: no listener")) : nullptr);
    services.provide<app::TollamereP2PCoordinator>(coordinator);
    auto wallet = std::make_shared<app::sync_testing::ScriptedWallet>();
    std::shared_ptr<app::NetworkSyncStatusProvider> provider;
    if (c.provided) {
      provider = app::NetworkSyncStatusProvider::create(wallet, std::make_shared<app::sync_testing::ScriptedCoordinator>());
      services.provide<app::NetworkSyncStatusProvider>(provider);
    }
    for (const auto& event : c.events) wallet->events.add(event);
    if (c.streamFails) wallet->events.addError(std::make_exception_ptr(StateError("worker gone")));
    loop->runUntilIdle();
    EXPECT_EQ(networkOffline(services), c.offline);
    EXPECT_EQ(networkStateKind(networkStateFacts(services)), c.state);
    if (provider) provider->dispose();
  }
}

}  // namespace
}  // namespace qm::ui
