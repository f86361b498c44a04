#pragma once

// What a host tells peers it can be dialled at. A listener on an
// unspecified address ("/ip4/0.0.0.0/…", "/ip6/::/…") is reachable at each
// address of the machine's interfaces of its family, so that is what is
// announced, never the unspecified address itself; loopback addresses only
// when the machine has no other address up (a peer elsewhere that dials
// 127.0.0.1 reaches itself), IPv6 link-local ones never (they need a zone to
// be dialled). Addresses peers say they saw us at (identify's observed
// address) are only candidates: behind a NAT they are usually not
// dialable, so one is announced only once it is confirmed (by AutoNAT's dial
// back). The machine's interfaces are read through `NetworkInterfaces`, so
// tests give their own lists.

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/p2p/multiaddr.h"

namespace qm::p2p {

struct InterfaceAddress {
  std::string interfaceName;
  // The address's text, "192.0.2.7" or "2001:db8::7".
  std::string ip;
  bool loopback = false;
};

class NetworkInterfaces {
 public:
  virtual ~NetworkInterfaces() = default;
  // The addresses of the interfaces that are up, in the system's order.
  virtual std::vector<InterfaceAddress> addresses() const = 0;
};

// The machine's own list (getifaddrs); empty when it cannot be read.
std::shared_ptr<const NetworkInterfaces> systemNetworkInterfaces();

// A fixed list, for tests and for callers that already read one.
class FixedNetworkInterfaces final : public NetworkInterfaces {
 public:
  explicit FixedNetworkInterfaces(std::vector<InterfaceAddress> list) : list_(std::move(list)) {}
  std::vector<InterfaceAddress> addresses() const override { return list_; }

 private:
  std::vector<InterfaceAddress> list_;
};

// Whether any interface that is up has an IPv6 address (loopback included:
// then the kernel takes IPv6 sockets).
bool hasIpv6(const std::vector<InterfaceAddress>& interfaces);

// The dialable forms of the addresses bound: each unspecified one replaced
// by the interface addresses of its family (the rest of the address kept),
// every other one as it is; no duplicates, in the order of `bound`.
std::vector<Multiaddr> dialableListenAddresses(const std::vector<Multiaddr>& bound,
                                               const std::vector<InterfaceAddress>& interfaces);

// Whether the address names an IP host that peers elsewhere could dial
// (not unspecified, loopback, link-local or multicast).
bool isPublicCandidate(const Multiaddr& address);
// Whether the address is in a range kept for networks behind a translator
// (RFC 1918, the carriers' shared range, IPv6 unique local): dialable from
// its own network, not from beyond it.
bool isPrivateNetworkAddress(const Multiaddr& address);

// The host's own addresses: the bound listeners, the candidates peers
// observed, those confirmed, and the set announced from them.
class HostAddressBook {
 public:
  static constexpr std::size_t kMaxCandidates = 16;

  // Null interfaces: the machine's own.
  explicit HostAddressBook(std::shared_ptr<const NetworkInterfaces> interfaces = nullptr);
  void setInterfaces(std::shared_ptr<const NetworkInterfaces> interfaces);

  // The addresses the listeners are bound at (ports filled in).
  void setListening(std::vector<Multiaddr> bound);
  const std::vector<Multiaddr>& listening() const { return listening_; }

  // What a peer saw this host connect from, on the connection of id
  // `connectionId`. An IP and TCP address that peers elsewhere could dial
  // becomes a candidate; anything else is dropped. When this host's end of
  // that connection is the listen port of the address's family
  // (`atListenPort`: every inbound connection, and the dials that leave
  // from there), the address seen is how the translator in between maps
  // the listen port, and is the candidate as it is. Otherwise the port
  // seen is one the system picked, which answers nothing: the candidate is
  // the IP at the port of each listener of its family and transport. True
  // when the candidates changed. At most kMaxCandidates, the oldest dropped
  // first.
  bool observe(const Multiaddr& observed, bool atListenPort = false, const std::string& connectionId = {});
  // The connection is gone: its observation no longer counts towards
  // mapsPerDestination (the candidate stays).
  void forgetConnection(const std::string& connectionId);
  const std::vector<Multiaddr>& candidates() const { return candidates_; }
  // Whether a translator was seen to map the listen port to another port
  // for each destination (an endpoint-dependent, "symmetric" one): two
  // connections open at once, each at the listen port, observed at one IP
  // with different ports. A hole punch cannot reach such a host from
  // beyond it: the port a peer would dial was made for another peer. Told
  // again by the next two such connections open at once, agreeing or not.
  bool mapsPerDestination(const std::string& ip) const;
  bool mapsPerDestination() const;

  // A candidate confirmed reachable: from now on announced. False (and
  // nothing changes) when it is not a candidate or already confirmed.
  bool confirm(const Multiaddr& address);
  // A confirmed address found unreachable again: announced no more.
  bool withdraw(const Multiaddr& address);
  const std::vector<Multiaddr>& confirmed() const { return confirmed_; }

  // The dialable listen addresses (read from the interfaces now), then the
  // confirmed candidates; no duplicates.
  std::vector<Multiaddr> announced() const;

 private:
  std::shared_ptr<const NetworkInterfaces> interfaces_;
  std::vector<Multiaddr> listening_;
  std::vector<Multiaddr> candidates_;
  std::vector<Multiaddr> confirmed_;
  // The open connections' observations at the listen port, by connection
  // id: what each peer saw the listen port mapped to.
  std::map<std::string, Multiaddr> atListenPort_;
  // By observed IP: whether its translator maps per destination, as the
  // last two connections open at once told.
  std::map<std::string, bool> perDestination_;
};

}  // namespace qm::p2p
