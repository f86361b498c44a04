#pragma once

// Configured node peer entries ("host:port") turned into addresses to dial.
//
// Every entry is resolved at the same time; the results are then taken in
// the order of the entries, so the outcome does not depend on which answer
// came first. An entry that gives no address is recorded with its reason
// and never stops the others; an address already given by an earlier entry
// (same host and port) is not repeated. Names are looked up through the
// given resolver, so tests never ask a real name server.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/net/resolver.h"

namespace qm::wallet {

struct PeerAddress {
  std::string host;  // an IP address, as configured or as resolved
  std::uint16_t port = 0;
  std::string from;  // the configured entry it came from

  // host + ":" + port.
  std::string endpoint() const { return host + ":" + std::to_string(port); }
  // The endpoint, followed by " (from <entry>)" when the entry differs.
  std::string label() const { return from == endpoint() ? endpoint() : endpoint() + " (from " + from + ")"; }
  // Equal in host and port; the entry does not count.
  bool operator==(const PeerAddress& o) const { return host == o.host && port == o.port; }
};

struct PeerAddresses {
  // Distinct, in first-seen order.
  std::vector<PeerAddress> addresses;
  // Entry -> why it gave no address: "not host:port", "the name resolves to
  // no address", or "the name does not resolve: <system message>".
  std::map<std::string, std::string> failures;

  // Resolves every entry. A socket error of a look-up becomes that entry's
  // failure; any other error of the resolver fails the whole call.
  static Future<PeerAddresses> resolve(std::vector<std::string> entries, std::shared_ptr<net::Resolver> resolver);
};

}  // namespace qm::wallet
