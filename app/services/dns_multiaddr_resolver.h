#pragma once

// `DnsMultiaddrResolver`: multiaddresses that name their host by DNS
// ("/dns4/", "/dns6/", "/dns/" + host + the rest) turned into ones with a
// numeric address before they reach the peer-to-peer worker.
//
// A look-up asks the resolver it is given (the operating system's when
// none) and waits at most 3 seconds on the loop's clock. "dns4" takes only
// IPv4 answers, "dns6" only IPv6 ones, "dns" either, preferring the first
// IPv4. When the look-up fails, times out or gives no address of the kind
// asked for, the built-in fallback table is tried: it holds the default
// relay server's host with its numeric address (both build settings).
// A host found nowhere makes the multiaddress drop out (none).
//
// Never fails. Runs on a loop's thread; a list is resolved one entry after
// another.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/log/duration.h"

namespace qm::net {
class Resolver;
}

namespace qm::app {

class DnsMultiaddrResolver {
 public:
  static constexpr Duration kLookupTimeout = Duration::seconds(3);

  // The multiaddress with its DNS host replaced by an address; unchanged
  // when it names no DNS host; none when the host does not resolve.
  static Future<std::optional<std::string>> resolve(std::string multiaddr,
                                                    std::shared_ptr<net::Resolver> resolver = nullptr);
  // resolve() of each entry in order; the entries that give none are left
  // out, the others keep their order.
  static Future<std::vector<std::string>> resolveAll(std::vector<std::string> multiaddrs,
                                                     std::shared_ptr<net::Resolver> resolver = nullptr);
};

}  // namespace qm::app
