#include "relay/server_selector.h"

#include <algorithm>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/p2p/host.h"

namespace qm::relay {

namespace {

Logger& selectorLogger() { return Logger::get("ServerSelector"); }

// How long a registered address is kept in the peer store.
constexpr Duration kRegisteredAddressTtl = Duration::seconds(3600);

}  // namespace

ServerSelector::ServerSelector(p2p::Host& host) : host_(host) {}

bool ServerSelector::connected(const p2p::PeerId& peer) const {
  return host_.connectedness(peer) != p2p::Connectedness::notConnected;
}

Future<std::optional<p2p::PeerId>> ServerSelector::selectServer(std::vector<SFServerPreference> preferences) {
  if (preferences.empty()) {
    selectorLogger().warning("No preferred servers configured");
    co_return std::nullopt;
  }
  std::stable_sort(preferences.begin(), preferences.end(),
                   [](const SFServerPreference& a, const SFServerPreference& b) { return a.priority < b.priority; });
  for (const SFServerPreference& preference : preferences) {
    const p2p::PeerId& peer = preference.serverId;
    const auto mark = marks_.find(peer.toText());
    if (mark != marks_.end()) {
      if (EventLoop::currentOrThrow().now() - mark->second <= kServerUnavailableWindow) {
        selectorLogger().warning("Skipping unavailable server: " + shortPeer(peer));
        continue;
      }
      marks_.erase(mark);
    }
    bool available = co_await isServerAvailable(peer);
    if (!available) available = connected(peer);
    if (!available) {
      markServerUnavailable(peer);
      continue;
    }
    selectorLogger().info("Selected server: " + shortPeer(peer) + " (priority: " + std::to_string(preference.priority) +
                          ")");
    co_return peer;
  }
  selectorLogger().warning("No available servers found from " + std::to_string(preferences.size()) + " preferences");
  co_return std::nullopt;
}

Future<bool> ServerSelector::isServerAvailable(p2p::PeerId peer) {
  if (connected(peer)) {
    marks_.erase(peer.toText());
    co_return true;
  }
  if (const auto address = registeredAddress(peer)) {
    host_.peerStore().addAddress(peer, *address, kRegisteredAddressTtl);
    selectorLogger().fine("Refreshed peerstore address for " + shortPeer(peer));
  }
  try {
    co_await host_.dial(peer, kServerDialTimeout);
    marks_.erase(peer.toText());
    co_return true;
  } catch (const std::exception& e) {
    selectorLogger().fine("Server unavailable: " + shortPeer(peer) + " (" + errorText(e) + ")");
    co_return false;
  }
}

void ServerSelector::markServerUnavailable(const p2p::PeerId& peer) {
  marks_[peer.toText()] = EventLoop::currentOrThrow().now();
  selectorLogger().fine("Marked server unavailable: " + shortPeer(peer));
}

void ServerSelector::registerServerAddress(const p2p::PeerId& peer, const p2p::Multiaddr& address) {
  addresses_.insert_or_assign(peer.toText(), address);
}

std::optional<p2p::Multiaddr> ServerSelector::registeredAddress(const p2p::PeerId& peer) const {
  const auto it = addresses_.find(peer.toText());
  if (it == addresses_.end()) return std::nullopt;
  return it->second;
}

bool ServerSelector::isMarked(const p2p::PeerId& peer) const { return marks_.contains(peer.toText()); }

}  // namespace qm::relay
