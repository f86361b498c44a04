#pragma once

// The order in which node peers are asked for headers, and the network's
// height as the peers announced it.
//
// The peer that claims the longest chain is asked first, so one request
// usually reaches a peer that has every header the wallet lacks; the order
// is deterministic for equal claims. Heights come from the version message
// of each peer's handshake: a peer that sent none (or is not a Bitcoin node)
// has no height.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "node/core_interfaces.h"

namespace qm::wallet::sync_order {

// The start height the peer announced in its handshake; none for a null
// peer, a peer that is not a Bitcoin node, or one whose version message has
// not arrived.
std::optional<std::int64_t> handshakeHeight(const std::shared_ptr<node::PeerI>& peer);

// The peers by announced height, highest first (no height counts as −1);
// equal heights keep their order of the input.
std::vector<std::shared_ptr<node::PeerI>> inSyncOrder(std::vector<std::shared_ptr<node::PeerI>> peers);

// The highest announced height (no height counts as 0); 0 when that is 0,
// otherwise never below `localHeight`.
std::int64_t networkHeightOf(const std::vector<std::shared_ptr<node::PeerI>>& peers, std::int64_t localHeight);

}  // namespace qm::wallet::sync_order
