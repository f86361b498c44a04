#pragma once

// Which relay server an operation goes to: the configured ones by priority
// (ties in configured order), skipping any marked unavailable in the last
// 30 seconds, taking the first that is connected or can be dialled. A
// failed dial marks the server, so choices within the window pass it over
// without dialling again.

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/log/duration.h"
#include "platform/p2p/multiaddr.h"
#include "platform/p2p/peer_id.h"
#include "relay/sf_config.h"

namespace qm::p2p {
class Host;
}

namespace qm::relay {

inline constexpr Duration kServerUnavailableWindow = Duration::seconds(30);
inline constexpr Duration kServerDialTimeout = Duration::seconds(10);

class ServerSelector {
 public:
  // The host must outlive the selector.
  explicit ServerSelector(p2p::Host& host);

  Future<std::optional<p2p::PeerId>> selectServer(std::vector<SFServerPreference> preferences);
  // Connected already (a limited relayed connection counts), or dialled now
  // within 10 seconds with its registered address put in the peer store
  // first. Never sets a mark.
  Future<bool> isServerAvailable(p2p::PeerId peer);
  void markServerUnavailable(const p2p::PeerId& peer);
  void registerServerAddress(const p2p::PeerId& peer, const p2p::Multiaddr& address);

  std::optional<p2p::Multiaddr> registeredAddress(const p2p::PeerId& peer) const;
  bool isMarked(const p2p::PeerId& peer) const;

 private:
  bool connected(const p2p::PeerId& peer) const;

  p2p::Host& host_;
  std::map<std::string, Duration> marks_;
  std::map<std::string, p2p::Multiaddr> addresses_;
};

}  // namespace qm::relay
