#include "platform/p2p/peer_store.h"

#include <algorithm>

namespace qm::p2p {

void ConnectionManager::protect(const PeerId& peer, const std::string& tag) { tags_[peer].insert(tag); }

void ConnectionManager::unprotect(const PeerId& peer, const std::string& tag) {
  const auto it = tags_.find(peer);
  if (it == tags_.end()) return;
  it->second.erase(tag);
  if (it->second.empty()) tags_.erase(it);
}

bool ConnectionManager::isProtected(const PeerId& peer) const { return tags_.contains(peer); }

std::set<std::string> ConnectionManager::tags(const PeerId& peer) const {
  const auto it = tags_.find(peer);
  return it == tags_.end() ? std::set<std::string>{} : it->second;
}

PeerStore::PeerStore(std::function<Duration()> now, std::function<bool(const PeerId&)> keep)
    : now_(std::move(now)), keep_(std::move(keep)) {}

void PeerStore::addAddress(const PeerId& peer, const Multiaddr& address, Duration ttl) {
  const Multiaddr bare = address.withoutPeerId();
  const Duration now = now_();
  const Duration expiresAt = now + ttl;
  auto& list = peers_[peer].addresses;
  const auto it = std::find_if(list.begin(), list.end(), [&](const Entry& e) { return e.address == bare; });
  if (it != list.end()) {
    if (it->expiresAt < expiresAt) it->expiresAt = expiresAt;
    return;
  }
  if (list.size() >= kMaxAddressesPerPeer) {
    // Full: what has expired goes first (unless the peer keeps it), then
    // the address whose time ends soonest.
    if (!(keep_ && keep_(peer))) {
      std::erase_if(list, [&](const Entry& e) { return e.expiresAt <= now; });
    }
    if (list.size() >= kMaxAddressesPerPeer) {
      list.erase(std::min_element(list.begin(), list.end(),
                                  [](const Entry& a, const Entry& b) { return a.expiresAt < b.expiresAt; }));
    }
  }
  list.push_back(Entry{bare, expiresAt});
}

std::vector<Multiaddr> PeerStore::addresses(const PeerId& peer) const {
  std::vector<Multiaddr> out;
  const auto it = peers_.find(peer);
  if (it == peers_.end()) return out;
  const bool keep = keep_ && keep_(peer);
  const Duration now = now_();
  for (const Entry& e : it->second.addresses) {
    if (keep || now < e.expiresAt) out.push_back(e.address);
  }
  return out;
}

void PeerStore::clearAddresses(const PeerId& peer) {
  if (const auto it = peers_.find(peer); it != peers_.end()) it->second.addresses.clear();
}

std::vector<PeerId> PeerStore::peersWithAddresses() const {
  std::vector<PeerId> out;
  for (const auto& [peer, record] : peers_) {
    if (!addresses(peer).empty()) out.push_back(peer);
  }
  return out;
}

void PeerStore::setPublicKey(const PeerId& peer, crypto::Bytes keyProto) {
  peers_[peer].publicKey = std::move(keyProto);
}

std::optional<crypto::Bytes> PeerStore::publicKey(const PeerId& peer) const {
  const auto it = peers_.find(peer);
  return it == peers_.end() ? std::nullopt : it->second.publicKey;
}

void PeerStore::setProtocols(const PeerId& peer, std::vector<std::string> protocols) {
  peers_[peer].protocols = std::move(protocols);
}

std::vector<std::string> PeerStore::protocols(const PeerId& peer) const {
  const auto it = peers_.find(peer);
  return it == peers_.end() ? std::vector<std::string>{} : it->second.protocols;
}

}  // namespace qm::p2p
