#pragma once

// For tests and scenes of the places that name the network's state: facts
// set by hand (FixedNetworkState); a coordinator of the screens whose peer
// network facts (running, suspended, the peers connected, the last failure)
// the test sets, each change told to the listeners as the real one tells it
// (nothing of its worker runs); and the facts of one row of a table of
// cases.

#include <cstdint>
#include <exception>
#include <optional>
#include <utility>
#include <vector>

#include "app/services/network_state_test_support.h"
#include "app/services/startup/quiet_coordinator.h"
#include "app/ui/widgets/model/network_state.h"
#include "platform/log/errors.h"

namespace qm::ui {
using app::FixedNetworkState;
}

namespace qm::ui::testing {

class NetworkFactsCoordinator final : public app::testing::QuietCoordinator {
 public:
  bool isRunning() const override { return running; }
  bool isSuspended() const override { return suspended; }
  std::int64_t connectedPeers() const override { return running ? peers : 0; }
  std::exception_ptr lastError() const override { return failure; }

  // Sets the facts and tells the listeners.
  void set(bool isRunning, std::int64_t connected, bool isSuspended = false, std::exception_ptr error = nullptr) {
    running = isRunning;
    peers = connected;
    suspended = isSuspended;
    failure = std::move(error);
    notifyListeners();
  }

  bool running = false;
  bool suspended = false;
  std::int64_t peers = 0;
  std::exception_ptr failure;
};

// One row of the network's facts, as a table of cases writes it.
struct NetworkFactsRow {
  // The peer network: running, the peers it is connected to, paused in the
  // background, its start failed.
  bool running = false;
  std::int64_t peers = 0;
  bool suspended = false;
  bool peerNetworkFailed = false;
  // The chain's side: headers synced, no source of them answering (the
  // header service failed and no Bitcoin peer was reached), Bitcoin peers
  // connected, the header service answering, the wallet worker not heard,
  // the header service answering only with errors (reached, no source),
  // or only too slowly; and how the block explorer met the wallet's last
  // requests (none: not asked lately).
  bool synced = false;
  bool chainOffline = false;
  std::int64_t bitcoinPeers = 0;
  bool headerService = false;
  bool workerUnheard = false;
  bool headerServiceErring = false;
  bool headerServiceSlow = false;
  std::optional<wallet::ServiceAnswer> explorer = std::nullopt;
};

// The facts of `row` as the coordinator and the sync status provider tell
// them: a failed start keeps its failure and is the provider's peer network
// down too.
inline NetworkStateFacts networkFactsOf(const NetworkFactsRow& row) {
  NetworkStateFacts facts;
  facts.running = row.running;
  facts.peers = row.peers;
  facts.suspended = row.suspended;
  if (row.peerNetworkFailed) {
    facts.lastError = std::make_exception_ptr(StateError("Failed to start P2P: no listener"));
    facts.sync.peerNetworkDown = true;
  }
  facts.sync.syncComplete = row.synced;
  facts.sync.offline = row.chainOffline;
  facts.sync.peerCount = row.bitcoinPeers;
  facts.sync.headerServiceAnswered = row.headerService;
  facts.sync.headerServiceAnsweredError = row.headerServiceErring;
  facts.sync.headerServiceSlow = row.headerServiceSlow;
  facts.sync.explorer = row.explorer;
  if (row.workerUnheard) facts.sync.error = "Bad state: worker gone";
  return facts;
}

// Every state the sidebar's footer says, each from facts that make it: the
// kinds, offline and online with each way the header sync stands, its
// percents at their widest (100 %).
struct FooterStateRow {
  const char* name;
  NetworkStateFacts facts;
};
inline std::vector<FooterStateRow> everyFooterState() {
  auto of = [](NetworkFactsRow row, void (*more)(app::HeaderSyncFacts&) = nullptr) {
    NetworkStateFacts facts = networkFactsOf(row);
    if (more != nullptr) more(facts.sync);
    return facts;
  };
  // Each row's facts: running, peers, suspended, the peer network failed;
  // synced, no source of headers, Bitcoin peers, the header service
  // answering, the wallet worker not heard.
  return {
      {"starting", of({false, 0, false, false, false, false, 0, false, false})},
      {"suspended", of({false, 0, true, false, false, false, 0, false, false})},
      {"offline, headers synced", of({false, 0, false, true, true, true, 0, false, false})},
      {"offline, not syncing", of({true, 0, false, false, false, true, 0, false, false})},
      {"network error", of({true, 1, false, false, false, false, 0, false, true})},
      {"peer network not running", of({false, 0, false, true, false, false, 2, false, false})},
      {"online, synced", of({true, 1, false, false, true, false, 0, false, false})},
      {"online, not syncing", of({true, 1, false, false, false, true, 0, false, false})},
      {"online, waiting for Bitcoin peers", of({true, 1, false, false, false, false, 0, false, false})},
      {"online, syncing from Bitcoin peers", of({true, 1, false, false, false, false, 3, false, false},
                                                [](app::HeaderSyncFacts& sync) {
                                                  sync.headerSource = app::HeaderSource::peers;
                                                  sync.overallProgress = 1.0;
                                                })},
      {"online, downloading headers", of({true, 1, false, false, false, false, 0, true, false},
                                         [](app::HeaderSyncFacts& sync) {
                                           sync.headerSource = app::HeaderSource::cdn;
                                           sync.isIndeterminate = true;
                                         })},
      {"online, downloading headers with a percent", of({true, 1, false, false, false, false, 0, true, false},
                                                        [](app::HeaderSyncFacts& sync) {
                                                          sync.headerSource = app::HeaderSource::cdn;
                                                          sync.overallProgress = 1.0;
                                                        })},
      {"running, no peer", of({true, 0, false, false, false, false, 0, false, false})},
      {"the header service answers with an error", of({false, 0, false, true, false, false, 0, false, false, true})},
      {"the header service answers too slowly",
       of({false, 0, false, true, false, false, 0, false, false, false, true})},
      {"only the block explorer answers",
       of({false, 0, false, true, false, true, 0, false, false, false, false, wallet::ServiceAnswer::answered})},
  };
}

}  // namespace qm::ui::testing
