#pragma once

// A small HTTP/1.1 server on 127.0.0.1 for the loopback fakes, over the same
// network layer the app uses. It routes by method and path to handlers that
// answer asynchronously, so a fake can hold an answer until the test releases
// it, send only part of a body, or close the connection without an answer.
// Every connection carries one request and is closed after its answer, unless
// the server is told to keep connections open.
//
// Plain http, or https with a TlsContext::server of the test certificates.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/net/http_client.h"
#include "platform/net/tls.h"

namespace qm::testing {

struct HttpServerRequest {
  std::string method;
  std::string target;  // as sent: path and query
  std::string path;
  std::optional<std::string> query;
  net::HttpHeaders headers;
  std::string body;
};

struct HttpServerResponse {
  int status = 200;
  net::HttpHeaders headers;
  std::string body;
  // Sends the headers with the whole body's Content-Length, then only this
  // many bytes of the body, then closes.
  std::optional<std::size_t> cutBodyAfter;
  // Closes the connection without answering.
  bool closeWithoutAnswer = false;
  // Says `Connection: close` and closes after the answer, even on a server
  // that keeps connections open.
  bool closeConnection = false;
  // Answers as an HTTP/1.0 server without keep-alive, then closes.
  bool http10 = false;
  // Sends the headers and only this many bytes of the body, then waits for
  // `releaseBody` before it sends the rest (a client is left in the middle of
  // reading the answer).
  std::optional<std::size_t> holdBodyAfter;
  Future<void> releaseBody;
};

using HttpHandler = std::function<Future<HttpServerResponse>(HttpServerRequest)>;

class HttpServer {
 public:
  struct State;
  // Listens on 127.0.0.1 on an ephemeral port on the current loop; https
  // when `tls` is a server context.
  static std::unique_ptr<HttpServer> start(std::shared_ptr<net::TlsContext> tls = nullptr);
  // Closes the listener and every open connection.
  ~HttpServer();

  // Answers `method` requests for `path` (the target without its query) with
  // `handler`; an unrouted request gets 404, a handler that fails gets 500.
  // A HEAD's answer is sent as its head alone.
  void route(std::string method, std::string path, HttpHandler handler);
  // Answers every request that no route takes (instead of 404), for fakes
  // whose paths carry ids.
  void routeOtherwise(HttpHandler handler);

  std::uint16_t port() const;
  // "http://127.0.0.1:port" (or "https://localhost:port" with TLS, the name
  // the test certificate carries).
  std::string baseUrl() const;
  // Requests read whole so far.
  std::size_t requestCount() const;
  // Connections open now.
  std::size_t openConnections() const;
  // Connections accepted so far.
  std::size_t acceptedConnections() const;
  // TLS handshakes so far that resumed an earlier session.
  std::size_t resumedSessions() const;

  // Keeps a connection open after an answer for the client's next request,
  // as an HTTP/1.1 server does, unless the client asked to close it.
  void keepConnectionsOpen(bool keep = true);
  // Closes the connections kept open that wait for a next request, as a
  // server does with connections idle too long.
  void closeIdleConnections();

  void close();

 private:
  explicit HttpServer(std::shared_ptr<State> state) : state_(std::move(state)) {}
  std::shared_ptr<State> state_;
};

}  // namespace qm::testing
