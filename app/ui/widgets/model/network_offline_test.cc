// The offline state the screens read, over a real sync status provider fed
// the wallet worker's events, beside the network's state that the card and
// the footer name from the same facts.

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

// A provider whose offline state the test sets.
class ScriptedSync final : public app::NetworkSyncStatusProvider {
 public:
  app::NetworkSyncState state() const override { return current; }
  app::HeaderSyncFacts headerFacts() const override { return facts; }
  void set(bool offline) {
    facts.offline = offline;
    notifyListeners();
  }
  app::NetworkSyncState current = app::NetworkSyncState::initializing;
  app::HeaderSyncFacts facts;
};


TEST(NetworkOffline, ReadsTheProvidersOfflineStateAsTheCardDoes) {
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
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto loop = EventLoop::createVirtual();
    Services services;
    // The coordinator of the screens: the peer network runs, no peer of it
    // connected.
    auto coordinator = std::make_shared<testing::NetworkFactsCoordinator>();
    coordinator->set(true, 0);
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

// Each end of the offline state is heard once, however often the provider
// tells of other changes; a watch that is gone hears nothing.
TEST(NetworkOffline, WhenNetworkAnswersHearsEachEndOfTheOfflineState) {
  struct Case {
    const char* name;
    bool startsOffline;
    std::vector<bool> states;  // told in this order
    int answered;
  };
  const Case cases[] = {
      {"online throughout", false, {false, false}, 0},
      {"offline, then it answers", true, {true, false}, 1},
      {"offline, answers, offline again, answers again", true, {false, false, true, true, false}, 2},
      {"online, then offline and still so", false, {true, true}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Services services;
    auto sync = std::make_shared<ScriptedSync>();
    sync->facts.offline = c.startsOffline;
    services.provide<app::NetworkSyncStatusProvider>(sync);
    int answered = 0;
    ServiceWatch watch = whenNetworkAnswers(services, [&answered] { ++answered; });
    for (bool offline : c.states) sync->set(offline);
    EXPECT_EQ(answered, c.answered);
    watch.cancel();
    sync->set(true);
    sync->set(false);
    EXPECT_EQ(answered, c.answered) << "the watch is gone";
  }
  Services none;
  int answered = 0;
  ServiceWatch watch = whenNetworkAnswers(none, [&answered] { ++answered; });
  EXPECT_EQ(answered, 0) << "no provider: nothing to hear";
}

}  // namespace
}  // namespace qm::ui
