/*
 * Derives the order of asking and the network's height from the start heights the peers announced.
 * A missing height ranks as -1 in the order, below an announced 0, but counts as 0 for the
 * maximum.
 */
#include "wallet/chain/sync_order.h"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace qm::wallet::sync_order {

std::optional<std::int64_t> handshakeHeight(const std::shared_ptr<node::PeerI>& peer) {
  if (!peer) return std::nullopt;
  return peer->handshakeStartHeight();
}

std::vector<std::shared_ptr<node::PeerI>> inSyncOrder(std::vector<std::shared_ptr<node::PeerI>> peers) {
  struct Ranked {
    std::int64_t height;
    std::size_t position;
    std::shared_ptr<node::PeerI> peer;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(peers.size());
  for (std::size_t i = 0; i < peers.size(); ++i) {
    // Braced initialisers are evaluated left to right, so the height is read before the peer is
    // moved out.
    ranked.push_back({handshakeHeight(peers[i]).value_or(-1), i, std::move(peers[i])});
  }
  // `std::sort` does not keep equal elements in order, so the input position decides ties. Heights
  // 5, none, 9, 5 come out as input positions 2, 0, 3, 1.
  std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.height != b.height) return a.height > b.height;
    return a.position < b.position;
  });
  std::vector<std::shared_ptr<node::PeerI>> out;
  out.reserve(ranked.size());
  for (auto& r : ranked) out.push_back(std::move(r.peer));
  return out;
}

std::int64_t networkHeightOf(const std::vector<std::shared_ptr<node::PeerI>>& peers, std::int64_t localHeight) {
  std::int64_t highest = 0;
  for (const auto& peer : peers) highest = std::max(highest, handshakeHeight(peer).value_or(0));
  // Without this, a wallet at height 100 with no peers would report 100 as the network's height.
  // With a highest claim of 90 it does return 100.
  if (highest == 0) return 0;
  return std::max(highest, localHeight);
}

}  // namespace qm::wallet::sync_order
