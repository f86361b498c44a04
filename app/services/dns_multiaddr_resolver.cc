/*
 * Replaces the DNS host of a multiaddress with a numeric address. resolve() splits the text, looks
 * the host up, keeps the answers of the wanted kind and joins the pieces again. A failed lookup
 * and one without a fitting answer go the same way: to the fallback table, then to none.
 * resolveAll() does this for one entry at a time.
 */
#include "app/services/dns_multiaddr_resolver.h"

#include <exception>
#include <utility>

#include "app/models/console_line.h"
#include "app/models/p2p_settings.h"
#include "platform/log/errors.h"
#include "platform/net/resolver.h"

namespace qm::app {

namespace {

// The parts of "/(dns4|dns6|dns)/<host>[/<rest>]"; none for anything else.
struct DnsParts {
  std::string protocol;
  std::string host;
  std::string rest;
};

// "/dns4/relay/tcp/4001" gives "dns4", "relay" and "/tcp/4001"; the rest keeps its slash, so it
// can be appended as it is. An empty host, as in "/dns4//tcp/4001", counts as no DNS name, and
// resolve() then hands the text back unchanged.
std::optional<DnsParts> dnsParts(const std::string& multiaddr) {
  for (const char* protocol : {"dns4", "dns6", "dns"}) {
    // The closing slash keeps "dns" from matching "/dns4/".
    const std::string lead = "/" + std::string(protocol) + "/";
    if (!multiaddr.starts_with(lead)) continue;
    const std::size_t end = multiaddr.find('/', lead.size());
    std::string host = multiaddr.substr(lead.size(), end == std::string::npos ? std::string::npos : end - lead.size());
    if (host.empty()) return std::nullopt;
    return DnsParts{protocol, std::move(host), end == std::string::npos ? std::string() : multiaddr.substr(end)};
  }
  return std::nullopt;
}

// An IPv6 text has a colon, an IPv4 one has none.
bool isIpv6(const std::string& address) { return address.find(':') != std::string::npos; }

// The built-in table: the default relay server's host and numeric address.
std::optional<std::string> fallbackAddress(const std::string& host) {
  const DefaultRelayServer& relay = DefaultRelayServer::current();
  if (!relay.formerIpv4.empty() && host == relay.hostName) return relay.formerIpv4;
  return std::nullopt;
}

}  // namespace

Future<std::optional<std::string>> DnsMultiaddrResolver::resolve(std::string multiaddr,
                                                                 std::shared_ptr<net::Resolver> resolver) {
  const std::optional<DnsParts> parts = dnsParts(multiaddr);
  if (!parts) co_return multiaddr;
  if (!resolver) resolver = net::systemResolver();

  std::vector<std::string> answer;
  std::exception_ptr failure;
  try {
    Future<std::vector<std::string>> lookup = timeout(resolver->resolve(parts->host), kLookupTimeout);
    answer = co_await lookup;
  } catch (...) {
    // Kept rather than passed on, so that the fallback is still tried.
    failure = std::current_exception();
  }
  if (failure) {
    consoleLine("[DnsMultiaddr] ⚠️ Could not look up " + parts->host + ": " + errorText(failure));
  } else {
    std::vector<std::string> kept;
    for (const std::string& address : answer) {
      // "dns" meets neither condition and so keeps both kinds.
      if (parts->protocol == "dns4" && isIpv6(address)) continue;
      if (parts->protocol == "dns6" && !isIpv6(address)) continue;
      kept.push_back(address);
    }
    if (!kept.empty()) {
      // The first answer stands unless an IPv4 one is found: under "dns", an IPv6 answer followed
      // by an IPv4 one gives "/ip4/". Under "dns6" the loop finds nothing to change.
      std::string chosen = kept.front();
      for (const std::string& address : kept) {
        if (!isIpv6(address)) {
          chosen = address;
          break;
        }
      }
      co_return (isIpv6(chosen) ? "/ip6/" : "/ip4/") + chosen + parts->rest;
    }
  }
  if (std::optional<std::string> fallback = fallbackAddress(parts->host)) {
    consoleLine("[DnsMultiaddr] Using the fallback address for " + parts->host);
    co_return "/ip4/" + *fallback + parts->rest;
  }
  consoleLine("[DnsMultiaddr] ❌ Dropping " + multiaddr + ": " + parts->host + " does not resolve");
  co_return std::nullopt;
}

Future<std::vector<std::string>> DnsMultiaddrResolver::resolveAll(std::vector<std::string> multiaddrs,
                                                                  std::shared_ptr<net::Resolver> resolver) {
  std::vector<std::string> out;
  for (std::string& multiaddr : multiaddrs) {
    // The waits add up: four hosts that never answer can take 12 seconds.
    Future<std::optional<std::string>> one = resolve(std::move(multiaddr), resolver);
    std::optional<std::string> resolved = co_await one;
    if (resolved) out.push_back(std::move(*resolved));
  }
  co_return out;
}

}  // namespace qm::app
