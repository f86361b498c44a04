// The offline state the screens read: the sync status provider's, as its
// header facts publish it.

#include "app/ui/widgets/model/network_offline.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "app/services/network_sync_status_provider.h"
#include "app/ui/core/services.h"

namespace qm::ui {
namespace {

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
