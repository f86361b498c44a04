#pragma once

// One HTTPS GET to a host a stranger named, for fetches that must not be
// turned against the machine's own network: the host is looked up once,
// every address of the answer is shown to the caller's check before any
// connection (one refused address refuses the fetch), and the connection
// goes to those checked addresses only, so a name server cannot answer a
// second look-up differently. No proxy, no redirect followed, no connection
// kept: the socket is closed whatever the outcome.
//
// Every step has its own time limit (the look-up, each connection attempt,
// the TLS handshake, sending the request, the answer's headers, each gap
// between chunks of the body), and the whole fetch one more; a step's limit
// never reaches past the whole fetch's. Time runs on the loop's timers. The
// fetch holds the loop's ExternalWork until it ends, so a virtual clock does
// not jump over a time-out while bytes are on their way (tests that stall on
// purpose drive time with advance()).
//
// Failures: SocketError (look-up, refused address, connection), TlsError,
// HttpError (malformed or cut short; bodyTooLarge as soon as the body passes
// its limit) and TimeoutError.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "platform/async/future.h"
#include "platform/log/duration.h"
#include "platform/net/http_client.h"
#include "platform/net/resolver.h"

namespace qm::net {

class TlsContext;

struct GuardedGetRequest {
  // Looked up, named to TLS as the server name and checked against the
  // certificate.
  std::string host;
  std::uint16_t port = 443;
  // Path and query.
  std::string target = "/";
  HttpHeaders headers;
  Duration stepTimeout = Duration::seconds(5);
  Duration totalTimeout = Duration::seconds(10);
  std::size_t maxBodyBytes = 16384;
  // Shown each address of the look-up (4 or 16 bytes, network order); false
  // refuses the fetch. Null: every address is refused.
  std::function<bool(std::span<const std::uint8_t>)> addressAllowed;
  // The system's when null.
  std::shared_ptr<Resolver> resolver;
  // The system store when null.
  std::shared_ptr<TlsContext> tls;
};

struct GuardedGetResponse {
  int status = 0;
  // The body of a 200 answer; an answer of another status is not read
  // further than its headers.
  std::string body;
};

Future<GuardedGetResponse> guardedGet(GuardedGetRequest request);

}  // namespace qm::net
