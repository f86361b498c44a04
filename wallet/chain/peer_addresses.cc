/*
 * Turns each configured entry into addresses or a reason for failure, then merges the outcomes
 * into one result. The parser checks the text first, so a malformed entry or a numeric address
 * never reaches the resolver. A coroutine per entry carries its outcome, and the merging loop
 * awaits them by index, which keeps the output order tied to the input order. Only socket errors
 * become per-entry reasons; other exceptions pass through the await and end the whole call.
 */
#include "wallet/chain/peer_addresses.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "platform/net/net_errors.h"

namespace qm::wallet {

namespace {

struct Split {
  std::string host;
  std::uint16_t port = 0;
};

// host and port split at the last ":", or none when the entry is no
// host:port with a port from 1 to 65535.
std::optional<Split> split(const std::string& entry) {
  const auto colon = entry.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  const std::string portText = entry.substr(colon + 1);
  // Five digits are enough for 65535, and the cap keeps std::stol below from overflowing: at most
  // it sees 99999, which the range check then rejects.
  if (portText.empty() || portText.size() > 5) return std::nullopt;
  // Digits only, because std::stol would otherwise accept a sign or leading space and stop quietly
  // at trailing letters, reading "83a3" as 83.
  if (!std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
  const long port = std::stol(portText);
  if (port < 1 || port > 65535) return std::nullopt;
  return Split{entry.substr(0, colon), static_cast<std::uint16_t>(port)};
}

// One entry: its addresses, or the reason it has none.
struct Outcome {
  std::vector<PeerAddress> addresses;
  std::optional<std::string> failure;
};

// The parameters are taken by value so that the coroutine owns them across its suspension.
Future<Outcome> resolveOne(std::string entry, std::shared_ptr<net::Resolver> resolver) {
  const std::optional<Split> parts = split(entry);
  if (!parts) co_return Outcome{{}, "not host:port"};
  if (net::isNumericAddress(parts->host)) co_return Outcome{{PeerAddress{parts->host, parts->port, entry}}, {}};
  std::vector<std::string> answers;
  std::optional<std::string> lookupFailure;
  try {
    Future<std::vector<std::string>> lookup = resolver->resolve(parts->host);
    answers = co_await lookup;
  } catch (const net::SocketError& e) {
    lookupFailure = e.osMessage().empty() ? e.message() : e.osMessage();
  }
  if (lookupFailure) co_return Outcome{{}, "the name does not resolve: " + *lookupFailure};
  if (answers.empty()) co_return Outcome{{}, "the name resolves to no address"};
  Outcome out;
  for (auto& host : answers) out.addresses.push_back(PeerAddress{std::move(host), parts->port, entry});
  co_return out;
}

}  // namespace

Future<PeerAddresses> PeerAddresses::resolve(std::vector<std::string> entries,
                                             std::shared_ptr<net::Resolver> resolver) {
  std::vector<Future<Outcome>> pending;
  pending.reserve(entries.size());
  for (const auto& entry : entries) pending.push_back(resolveOne(entry, resolver));
  PeerAddresses result;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    Outcome outcome = co_await pending[i];
    if (outcome.failure) {
      // Keyed by the entry text, so an entry listed twice leaves one failure.
      result.failures[entries[i]] = *outcome.failure;
      continue;
    }
    for (auto& address : outcome.addresses) {
      // Equality ignores the source entry, so the address kept still names the entry that gave it
      // first.
      if (std::find(result.addresses.begin(), result.addresses.end(), address) == result.addresses.end()) {
        result.addresses.push_back(std::move(address));
      }
    }
  }
  co_return result;
}

}  // namespace qm::wallet
