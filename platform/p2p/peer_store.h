#pragma once

// What a host knows of other peers: an address book whose entries expire on
// the loop's clock, the public key and the protocols learnt of a peer; and
// the connection manager's protection tags. A protected peer keeps its known
// addresses past their time-to-live and its connections when idle.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "platform/crypto/bytes.h"
#include "platform/log/duration.h"
#include "platform/p2p/multiaddr.h"
#include "platform/p2p/peer_id.h"

namespace qm::p2p {

class ConnectionManager {
 public:
  void protect(const PeerId& peer, const std::string& tag);
  // Removes one tag; the peer stays protected while it has another.
  void unprotect(const PeerId& peer, const std::string& tag);
  bool isProtected(const PeerId& peer) const;
  std::set<std::string> tags(const PeerId& peer) const;

 private:
  std::map<PeerId, std::set<std::string>> tags_;
};

class PeerStore {
 public:
  // `now` reads the loop's clock; `keep` says whether a peer's addresses
  // outlive their time-to-live (the protected ones).
  PeerStore(std::function<Duration()> now, std::function<bool(const PeerId&)> keep);

  // The most addresses kept of one peer: what peers tell of each other
  // (identify, its pushes, the DHT) cannot grow a peer's list without end.
  static constexpr std::size_t kMaxAddressesPerPeer = 64;

  // Adds or refreshes an address: it expires at now + ttl, or later when it
  // was already known for longer. A new address beyond the most kept takes
  // the place of the expired ones (a protected peer keeps those), else of
  // the one whose time ends soonest.
  void addAddress(const PeerId& peer, const Multiaddr& address, Duration ttl);
  // The peer's addresses that have not expired (an address is gone at
  // exactly its time-to-live), in the order first added. Any "/p2p/" suffix
  // is not part of an entry.
  std::vector<Multiaddr> addresses(const PeerId& peer) const;
  void clearAddresses(const PeerId& peer);
  std::vector<PeerId> peersWithAddresses() const;

  void setPublicKey(const PeerId& peer, crypto::Bytes keyProto);
  std::optional<crypto::Bytes> publicKey(const PeerId& peer) const;
  void setProtocols(const PeerId& peer, std::vector<std::string> protocols);
  std::vector<std::string> protocols(const PeerId& peer) const;

 private:
  struct Entry {
    Multiaddr address;
    Duration expiresAt;
  };
  struct PeerRecord {
    std::vector<Entry> addresses;
    std::optional<crypto::Bytes> publicKey;
    std::vector<std::string> protocols;
  };
  std::function<Duration()> now_;
  std::function<bool(const PeerId&)> keep_;
  std::map<PeerId, PeerRecord> peers_;
};

}  // namespace qm::p2p
