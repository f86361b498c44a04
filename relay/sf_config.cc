#include "relay/sf_config.h"

namespace qm::relay {

std::string shortPeer(const p2p::PeerId& peer) { return peer.toText().substr(0, 12) + "..."; }

Value SFServerPreference::toJson() const {
  ValueMapBuilder map;
  map.set("server_id", Value(serverId.toText())).set("priority", Value(priority)).set("weight", Value(weight));
  return std::move(map).buildValue();
}

std::string SFServerPreference::toString() const {
  return "SFServerPreference(server: " + shortPeer(serverId) + ", priority: " + std::to_string(priority) +
         ", weight: " + std::to_string(weight) + ")";
}

bool SFClientConfig::isValid() const {
  const auto wholeMillisecond = [](Duration d) { return d.inMilliseconds() >= 1; };
  if (!wholeMillisecond(connectionTimeout) || !wholeMillisecond(messageTimeout)) return false;
  return !autoRetrieval || wholeMillisecond(retrievalInterval);
}

std::string SFClientConfig::toString() const {
  return "SFClientConfig(servers: " + std::to_string(servers.size()) +
         ", autoRetrieval: " + (autoRetrieval ? "true" : "false") +
         ", retrievalInterval: " + std::to_string(retrievalInterval.inSeconds()) + "s)";
}

}  // namespace qm::relay
