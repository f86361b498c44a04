#pragma once

// A loopback HTTPS file server standing for web sites that serve small files
// under their own names (a payee's domain file among them), over
// testing/http_server: it listens on 127.0.0.1, serves a certificate the
// test CA signed for the names it is given, and hands out the two test seams
// a client reaches it through: a resolver answering those names with
// 127.0.0.1 and a TLS client context trusting the test CA. Nothing reaches it
// by the system's resolver or trust store.
//
// A path answers its file (200), or any answer set for it (a redirect, a
// status, a body held after some bytes until the test releases it); other
// paths answer 404. Every request is kept with its headers.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/net/resolver.h"
#include "platform/net/tls.h"
#include "testing/http_server.h"

namespace qm::testing {

class LoopbackFileServer {
 public:
  // Listens on the current loop for `names` (each served by the one server).
  explicit LoopbackFileServer(std::vector<std::string> names);
  ~LoopbackFileServer();
  LoopbackFileServer(const LoopbackFileServer&) = delete;
  LoopbackFileServer& operator=(const LoopbackFileServer&) = delete;

  // Serves `body` at `path` with status 200.
  void put(const std::string& path, std::string body, std::string contentType = "application/json");
  // Answers `path` with `response` from now on.
  void answer(const std::string& path, HttpServerResponse response);

  std::uint16_t port() const;
  // Answers each of the names with 127.0.0.1; any other name fails.
  std::shared_ptr<net::Resolver> resolver() const;
  // Trusts the test CA (and the system store).
  std::shared_ptr<net::TlsContext> clientTrust() const;
  // Requests read so far, in order.
  const std::vector<HttpServerRequest>& requests() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
  std::unique_ptr<HttpServer> server_;
};

}  // namespace qm::testing
