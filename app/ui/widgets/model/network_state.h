#pragma once

// The network's state, said once. Every place that names it (the
// overview's network card, the sidebar's footer, the peer network settings
// page, the lock screen's line) reads the same facts and takes the one
// state they make, with its word and its colour, from here.
//
// The states, ranked (the first that holds is the state):
//   suspended  the application is in the background: the peer network is
//              paused;
//   offline    nothing outside answers and a source is known to be down: no
//              source of headers answers (HeaderSyncFacts::offline), or the
//              peer network's start failed;
//   error      the wallet worker's events are not heard;
//   peersDown  the peer network's start failed, while the chain's sources
//              still answer;
//   online     the local peer node runs and something outside answers: a
//              peer of the peer network (a relay holding this machine's
//              reservation is one), a Bitcoin peer, or the header service;
//   alone      the local peer node runs, and nothing answers;
//   starting   the peer node has not started yet, and nothing failed.
// Only online is green; error takes the theme's error colour; every other
// state is muted. Nothing here knows Qt; use on the user-interface loop.

#include <cstdint>
#include <exception>
#include <memory>
#include <string>

#include "app/services/header_sync_facts.h"
#include "app/services/peer_network_state.h"

namespace qm::l10n {
class Catalogue;
}

namespace qm::ui {

class Services;

enum class NetworkStateKind { starting, suspended, offline, error, peersDown, online, alone };

// The colour role of a state: the theme's muted text, the one green of a
// network that answers, the theme's error colour.
enum class NetworkTone { muted, green, error };

// The green of a network that answers (ARGB), the same in every place.
inline constexpr std::uint32_t kNetworkOnlineGreen = 0xFF4CC46A;

struct NetworkStateFacts {
  // The peer network, as its coordinator tells: paused in the background,
  // running, the peers it is connected to, and its last failure (null for
  // none).
  bool suspended = false;
  bool running = false;
  std::int64_t peers = 0;
  std::exception_ptr lastError;
  // The header sync, as the sync status provider publishes it.
  app::HeaderSyncFacts sync;

  // The peer network's start failed: it keeps a failure and does not run.
  bool peerNetworkFailed() const { return !running && !suspended && lastError != nullptr; }
  // A peer (while the node runs), a Bitcoin peer or the header service
  // answers.
  bool answers() const;
};

struct NetworkState {
  NetworkStateKind kind = NetworkStateKind::starting;
  NetworkTone tone = NetworkTone::muted;
  // The state's word ("Online", "Offline", "Running · no peer connected" …)
  // in the catalogue's language.
  std::string word;
};

// The state the facts make (see the ranking above).
NetworkStateKind networkStateKind(const NetworkStateFacts& facts);
NetworkTone networkTone(NetworkStateKind kind);
// The state with its word.
NetworkState networkState(const NetworkStateFacts& facts, const l10n::Catalogue& catalogue);

// The facts from the registry's coordinator and sync status provider (each
// may be absent: then as one that does not run, and nothing synced).
NetworkStateFacts networkStateFacts(Services& services);

// The facts as they change, for a screen that redraws when they do:
// listeners hear every change of the services the facts come from.
class NetworkStateSource : public app::StateListeners {
 public:
  virtual ~NetworkStateSource() = default;
  virtual NetworkStateFacts facts() const = 0;
};

// Over the registry (read at each call, so services provided later are
// seen; the ones present now are watched).
std::shared_ptr<NetworkStateSource> networkStateSourceOver(Services& services);

// Facts set by hand: scenes and tests.
class FixedNetworkState final : public NetworkStateSource {
 public:
  FixedNetworkState() = default;
  explicit FixedNetworkState(NetworkStateFacts facts) : facts_(std::move(facts)) {}
  NetworkStateFacts facts() const override { return facts_; }
  // Takes the new facts and tells the listeners.
  void set(NetworkStateFacts facts) {
    facts_ = std::move(facts);
    notifyListeners();
  }

 private:
  NetworkStateFacts facts_;
};

}  // namespace qm::ui
