/*
 * Turns bound listeners and the addresses peers report into the list of addresses a host
 * announces. The static helpers classify IP texts by their parsed bytes, and the free functions
 * use them to expand unspecified listeners and to filter candidates. `HostAddressBook` holds the
 * state: `observe` fills the candidates, `confirm` and `withdraw` move them in and out of the
 * confirmed list, and `announced` joins that list to the expanded listeners. Nothing here locks,
 * so calls on one book must not overlap.
 */
#include "platform/p2p/host_addresses.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>

namespace qm::p2p {

namespace {

class SystemNetworkInterfaces final : public NetworkInterfaces {
 public:
  std::vector<InterfaceAddress> addresses() const override {
    std::vector<InterfaceAddress> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
      // An interface without an address has a null `ifa_addr`, so this test must come before the
      // family is read through it.
      if (i->ifa_addr == nullptr || (i->ifa_flags & IFF_UP) == 0) continue;
      const int family = i->ifa_addr->sa_family;
      if (family != AF_INET && family != AF_INET6) continue;
      // Sized for the longest IPv6 text and its terminator, so it holds the IPv4 form as well.
      std::array<char, INET6_ADDRSTRLEN> text{};
      const void* raw = family == AF_INET
                            ? static_cast<const void*>(&reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr)
                            : static_cast<const void*>(&reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr);
      if (inet_ntop(family, raw, text.data(), text.size()) == nullptr) continue;
      out.push_back(InterfaceAddress{i->ifa_name != nullptr ? i->ifa_name : "", text.data(),
                                     (i->ifa_flags & IFF_LOOPBACK) != 0});
    }
    // The list belongs to this call. Names and texts were copied into strings above, so nothing in
    // `out` points into the freed memory.
    freeifaddrs(list);
    return out;
  }
};

bool isIpv6Text(const std::string& ip) { return ip.find(':') != std::string::npos; }

// The address bytes of an IP text; none when it does not read.
std::optional<std::array<std::uint8_t, 16>> ipBytes(const std::string& ip, bool& v6) {
  // Sixteen bytes fit either family; an IPv4 address fills the first four and the rest stay zero.
  // Callers must look at `v6` before they read the bytes.
  std::array<std::uint8_t, 16> raw{};
  v6 = isIpv6Text(ip);
  if (inet_pton(v6 ? AF_INET6 : AF_INET, ip.c_str(), raw.data()) != 1) return std::nullopt;
  return raw;
}

bool isLinkLocalIp(const std::string& ip) {
  bool v6 = false;
  const auto raw = ipBytes(ip, v6);
  if (!raw) return false;
  // fe80::/10 fixes ten bits, hence the mask on the second byte: febf:: gives 0xbf & 0xc0 = 0x80
  // and is inside, fec0:: gives 0xc0 and is outside.
  if (v6) return (*raw)[0] == 0xfe && ((*raw)[1] & 0xc0) == 0x80;
  return (*raw)[0] == 169 && (*raw)[1] == 254;
}

// The ranges of networks behind a translator: 10/8, 172.16/12, 192.168/16,
// the carriers' 100.64/10, and IPv6's unique local fc00::/7.
bool isPrivateIp(const std::string& ip) {
  bool v6 = false;
  const auto raw = ipBytes(ip, v6);
  if (!raw) return false;
  const auto& b = *raw;
  if (v6) return (b[0] & 0xfe) == 0xfc;
  // The masks keep just the prefix bits of the second byte: 172.31 gives 31 & 0xf0 = 16 and
  // matches, 172.32 gives 32 and does not; 100.127 gives 127 & 0xc0 = 64 and matches, 100.128
  // gives 128 and does not.
  return b[0] == 10 || (b[0] == 172 && (b[1] & 0xf0) == 16) || (b[0] == 192 && b[1] == 168) ||
         (b[0] == 100 && (b[1] & 0xc0) == 64);
}

bool isLoopbackIp(const std::string& ip) {
  bool v6 = false;
  const auto raw = ipBytes(ip, v6);
  if (!raw) return false;
  if (!v6) return (*raw)[0] == 127;
  static constexpr std::array<std::uint8_t, 16> one = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  return *raw == one;
}

bool isUnspecifiedIp(const std::string& ip) { return ip == "0.0.0.0" || ip == "::"; }

bool isMulticastIp(const std::string& ip) {
  bool v6 = false;
  const auto raw = ipBytes(ip, v6);
  if (!raw) return false;
  return v6 ? (*raw)[0] == 0xff : ((*raw)[0] & 0xf0) == 0xe0;
}

bool isIpComponent(const Multiaddr::Component& c) { return c.protocol == "ip4" || c.protocol == "ip6"; }

Multiaddr withHost(const Multiaddr& address, const std::string& ip) {
  std::vector<Multiaddr::Component> parts = address.components();
  parts[0] = Multiaddr::Component{isIpv6Text(ip) ? "ip6" : "ip4", ip};
  std::string text;
  for (const auto& p : parts) text += "/" + p.protocol + (p.value.empty() ? "" : "/" + p.value);
  return Multiaddr::fromText(text);
}

void addOnce(std::vector<Multiaddr>& list, const Multiaddr& address) {
  if (std::find(list.begin(), list.end(), address) == list.end()) list.push_back(address);
}

// Whether the address is "/ip4|ip6/<ip>/tcp/<port>".
bool isIpTcp(const Multiaddr& address) {
  const auto& c = address.components();
  return c.size() == 2 && isIpComponent(c[0]) && c[1].protocol == "tcp";
}

}  // namespace

std::shared_ptr<const NetworkInterfaces> systemNetworkInterfaces() {
  static const std::shared_ptr<const NetworkInterfaces> system = std::make_shared<SystemNetworkInterfaces>();
  return system;
}

bool hasIpv6(const std::vector<InterfaceAddress>& interfaces) {
  return std::any_of(interfaces.begin(), interfaces.end(), [](const InterfaceAddress& a) { return isIpv6Text(a.ip); });
}

std::vector<Multiaddr> dialableListenAddresses(const std::vector<Multiaddr>& bound,
                                               const std::vector<InterfaceAddress>& interfaces) {
  // Loopback only when nothing else is up: a peer elsewhere cannot use it,
  // one on this machine can.
  const bool othersUp = std::any_of(interfaces.begin(), interfaces.end(), [](const InterfaceAddress& a) {
    // Counts both families together, so an IPv4 address that is up also rules out ::1 for an IPv6
    // listener.
    return !a.loopback && !isLoopbackIp(a.ip) && !isLinkLocalIp(a.ip);
  });
  std::vector<Multiaddr> out;
  for (const Multiaddr& address : bound) {
    // The empty test goes first because the later ones read component 0. A listener bound to a
    // specific IP passes unchanged, even a loopback one.
    if (address.empty() || !isIpComponent(address.components()[0]) ||
        !isUnspecifiedIp(address.components()[0].value)) {
      addOnce(out, address);
      continue;
    }
    const bool v6 = address.components()[0].protocol == "ip6";
    for (const InterfaceAddress& a : interfaces) {
      if (isIpv6Text(a.ip) != v6 || isLinkLocalIp(a.ip) || isUnspecifiedIp(a.ip)) continue;
      const bool loopback = a.loopback || isLoopbackIp(a.ip);
      if (loopback == othersUp) continue;
      addOnce(out, withHost(address, a.ip));
    }
  }
  return out;
}

bool isPublicCandidate(const Multiaddr& address) {
  if (address.empty() || !isIpComponent(address.components()[0])) return false;
  const std::string& ip = address.components()[0].value;
  return !isUnspecifiedIp(ip) && !isLoopbackIp(ip) && !isLinkLocalIp(ip) && !isMulticastIp(ip);
}

bool isPrivateNetworkAddress(const Multiaddr& address) {
  return !address.empty() && isIpComponent(address.components()[0]) && isPrivateIp(address.components()[0].value);
}

// Null is replaced here and in `setInterfaces`, so `interfaces_` is never null and `announced` can
// dereference it unchecked.
HostAddressBook::HostAddressBook(std::shared_ptr<const NetworkInterfaces> interfaces)
    : interfaces_(interfaces ? std::move(interfaces) : systemNetworkInterfaces()) {}

void HostAddressBook::setInterfaces(std::shared_ptr<const NetworkInterfaces> interfaces) {
  interfaces_ = interfaces ? std::move(interfaces) : systemNetworkInterfaces();
}

void HostAddressBook::setListening(std::vector<Multiaddr> bound) { listening_ = std::move(bound); }

bool HostAddressBook::observe(const Multiaddr& told, bool atListenPort, const std::string& connectionId) {
  // Some peers tell the address with this host's peer id after it.
  const Multiaddr observed = told.withoutPeerId();
  if (!isIpTcp(observed) || !isPublicCandidate(observed)) return false;
  const std::string& family = observed.components()[0].protocol;
  const std::string& ip = observed.components()[0].value;
  std::vector<Multiaddr> found;
  if (atListenPort) {
    found.push_back(observed);
    // Without an id the address still becomes a candidate, but it takes no part in the comparison
    // of ports.
    if (!connectionId.empty()) {
      // Another connection open now that saw the listen port at the same
      // IP tells whether the translator gives each destination its own
      // port.
      for (const auto& [id, other] : atListenPort_) {
        if (id == connectionId || other.components()[0].value != ip) continue;
        // Ports 4001 and 50123 seen at one IP set this to true; equal ports set it back to false.
        perDestination_[ip] = other.components()[1].value != observed.components()[1].value;
      }
      atListenPort_[connectionId] = observed;
    }
  } else {
    for (const Multiaddr& listener : listening_) {
      if (!isIpTcp(listener) || listener.components()[0].protocol != family) continue;
      found.push_back(withHost(listener, ip));
    }
  }
  bool changed = false;
  for (const Multiaddr& candidate : found) {
    // A repeated sighting keeps its old place, so age in the list counts from when the candidate
    // was added, not from when it was last seen.
    if (std::find(candidates_.begin(), candidates_.end(), candidate) != candidates_.end()) continue;
    candidates_.push_back(candidate);
    changed = true;
  }
  while (candidates_.size() > kMaxCandidates) {
    // Copied rather than referenced, because the erase below shifts the elements while the value
    // is still needed to clear `confirmed_`. That keeps every confirmed address a candidate too.
    const Multiaddr dropped = candidates_.front();
    candidates_.erase(candidates_.begin());
    confirmed_.erase(std::remove(confirmed_.begin(), confirmed_.end(), dropped), confirmed_.end());
  }
  return changed;
}

// Verdicts already stored in `perDestination_` outlive the connection; only later comparisons lose
// its entry.
void HostAddressBook::forgetConnection(const std::string& connectionId) { atListenPort_.erase(connectionId); }

bool HostAddressBook::mapsPerDestination(const std::string& ip) const {
  const auto it = perDestination_.find(ip);
  return it != perDestination_.end() && it->second;
}

bool HostAddressBook::mapsPerDestination() const {
  return std::any_of(perDestination_.begin(), perDestination_.end(), [](const auto& entry) { return entry.second; });
}

bool HostAddressBook::confirm(const Multiaddr& address) {
  if (std::find(candidates_.begin(), candidates_.end(), address) == candidates_.end()) return false;
  if (std::find(confirmed_.begin(), confirmed_.end(), address) != confirmed_.end()) return false;
  confirmed_.push_back(address);
  return true;
}

bool HostAddressBook::withdraw(const Multiaddr& address) {
  const auto it = std::find(confirmed_.begin(), confirmed_.end(), address);
  if (it == confirmed_.end()) return false;
  // The address stays in `candidates_`, so a later `confirm` can announce it again.
  confirmed_.erase(it);
  return true;
}

std::vector<Multiaddr> HostAddressBook::announced() const {
  std::vector<Multiaddr> out = dialableListenAddresses(listening_, interfaces_->addresses());
  // A confirmed address may equal a listen address, as when the machine holds the public IP
  // itself; it is then listed once, at its earlier place.
  for (const Multiaddr& a : confirmed_) addOnce(out, a);
  return out;
}

}  // namespace qm::p2p
