#pragma once

// The network's state, said once. Every place that names it (the
// overview's network card, the sidebar's footer, the peer network settings
// page, the lock screen's line, the import pages and their banners) reads
// the same facts and takes the one state they make (app/services/
// network_state.h, where the ranking lives and the wallet facade reads it
// too), with its word and its colour, from here.
//
// Only online is green; error takes the theme's error colour; every other
// state is muted. Nothing here knows Qt; use on the user-interface loop.

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <string>

#include "app/services/network_state.h"

namespace qm::l10n {
class Catalogue;
}

namespace qm::ui {

class Services;

using app::NetworkStateFacts;
using app::NetworkStateKind;
using app::NetworkStateSource;
using app::networkStateKind;

// The colour role of a state: the theme's muted text, the one green of a
// network that answers, the theme's error colour.
enum class NetworkTone { muted, green, error };

// The green of a network that answers (ARGB), the same in every place.
inline constexpr std::uint32_t kNetworkOnlineGreen = 0xFF4CC46A;

struct NetworkState {
  NetworkStateKind kind = NetworkStateKind::starting;
  NetworkTone tone = NetworkTone::muted;
  // The state's word ("Online", "Offline", "Running · no peer connected" …)
  // in the catalogue's language.
  std::string word;
};

NetworkTone networkTone(NetworkStateKind kind);
// The state with its word.
NetworkState networkState(const NetworkStateFacts& facts, const l10n::Catalogue& catalogue);

// Why a wallet's history cannot be looked up now (app::canCheckHistory
// fails): the block explorer it is looked up at answers too slowly, or
// does not answer (not reached, or its answer not in yet); none while it
// can be. The import pages and forms say this, so
// that they name what the history waits for.
std::optional<std::string> historyWaitsReason(const NetworkStateFacts& facts, const l10n::Catalogue& catalogue);

// The facts from the registry's coordinator and sync status provider (each
// may be absent: then as one that does not run, and nothing synced), as the
// start-up's source for the wallet facade reads them
// (app/services/startup/network_state_sources.h).
NetworkStateFacts networkStateFacts(Services& services);

// The facts as they change, for a screen that redraws when they do, over
// the registry (read at each call, so services provided later are seen; the
// ones present now are watched).
std::shared_ptr<NetworkStateSource> networkStateSourceOver(Services& services);

}  // namespace qm::ui
