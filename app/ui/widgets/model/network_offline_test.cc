// The offline state the screens read: the sync status provider's, as its
// header facts publish it.

#include "app/ui/widgets/model/network_offline.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/services/network_sync_status_provider.h"
#include "app/ui/core/services.h"

namespace qm::ui {
namespace {

class ScriptedSync final : public app::NetworkSyncStatusProvider {
 public:
  app::NetworkSyncState state() const override { return current; }
  app::HeaderSyncFacts headerFacts() const override { return facts; }
  app::NetworkSyncState current = app::NetworkSyncState::initializing;
  app::HeaderSyncFacts facts;
};

TEST(NetworkOffline, ReadsTheProvidersOneOfflineState) {
  struct Case {
    const char* name;
    bool provided;
    bool offline;
    app::NetworkSyncState state;
    bool expected;
  };
  const Case cases[] = {
      {"no provider", false, false, app::NetworkSyncState::initializing, false},
      {"offline", true, true, app::NetworkSyncState::offline, true},
      {"syncing", true, false, app::NetworkSyncState::syncing, false},
      // The facts decide, as the overview's card reads them: an error over
      // an offline network is still offline there.
      {"an error while nothing answers", true, true, app::NetworkSyncState::error, true},
      {"synced without the peer network", true, false, app::NetworkSyncState::p2pOnly, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Services services;
    if (c.provided) {
      auto sync = std::make_shared<ScriptedSync>();
      sync->current = c.state;
      sync->facts.offline = c.offline;
      services.provide<app::NetworkSyncStatusProvider>(sync);
    }
    EXPECT_EQ(networkOffline(services), c.expected);
  }
}

}  // namespace
}  // namespace qm::ui
