#include "testing/http_server.h"

#include <map>
#include <utility>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <openssl/ssl.h>

#include "platform/net/asio_support.h"
#include "platform/net/tls_support.h"

namespace qm::testing {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

namespace {

// Its Asio objects are touched only where the loop's io_context runs (see
// platform/net/asio_support.h); `open` is the loop's.
struct Connection : std::enable_shared_from_this<Connection> {
  explicit Connection(EventLoop& l) : loop(&l), socket(ioContext(l)) {}
  EventLoop* loop;
  tcp::socket socket;
  std::unique_ptr<ssl::stream<tcp::socket>> tls;
  bool open = true;
  // Waiting for the next request on a connection kept open.
  bool idle = false;
  // Written where the io_context runs before the handshake's completion.
  bool resumed = false;

  tcp::socket& lowest() { return tls ? tls->next_layer() : socket; }
  template <class F>
  void withStream(F&& f) {
    if (tls) {
      f(*tls);
    } else {
      f(socket);
    }
  }
  void close() {
    if (!open) return;
    open = false;
    ioDispatch(*loop, [self = shared_from_this()] {
      checkOnIoThread(*self->loop, "HttpServer.close");
      error_code ignored;
      self->lowest().shutdown(tcp::socket::shutdown_both, ignored);
      self->lowest().close(ignored);
    });
  }
};

std::string reasonOf(int status) {
  auto r = http::obsolete_reason(static_cast<http::status>(status));
  return r.empty() ? std::string("Unknown") : std::string(r);
}

}  // namespace

struct HttpServer::State {
  explicit State(EventLoop& l) : loop(&l), acceptor(ioContext(l)) {}
  EventLoop* loop;
  tcp::acceptor acceptor;
  std::shared_ptr<net::TlsContext> tls;
  std::map<std::pair<std::string, std::string>, HttpHandler> routes;
  HttpHandler otherwise;
  std::vector<std::weak_ptr<Connection>> connections;
  std::size_t requests = 0;
  std::size_t accepted = 0;
  std::size_t resumed = 0;
  std::uint16_t port = 0;
  bool keepAlive = false;
  bool closed = false;
};

namespace {

// Reads one request from `conn` and answers it; true when the connection
// stays open for the next one.
Future<bool> answerOne(std::shared_ptr<HttpServer::State> state, std::shared_ptr<Connection> conn,
                       boost::beast::flat_buffer& buffer) {
  http::request_parser<http::string_body> parser;
  parser.body_limit(1024 * 1024 * 1024);
  auto startRead = [&](auto handler) {
    conn->withStream([&](auto& stream) { http::async_read(stream, buffer, parser, std::move(handler)); });
  };
  auto reading = net::ioOp(*state->loop, "HttpServer.read", conn, startRead);
  auto read = co_await reading;
  conn->idle = false;
  if (read.ec) {
    conn->close();
    co_return false;
  }
  const bool clientKeeps = parser.keep_alive();
  auto req = parser.release();
  ++state->requests;
  HttpServerRequest request;
  request.method = std::string(req.method_string());
  // The answer to a HEAD is its head alone, with the length a GET would get.
  const bool headOnly = request.method == "HEAD";
  request.target = std::string(req.target());
  request.path = request.target;
  if (auto q = request.target.find('?'); q != std::string::npos) {
    request.path = request.target.substr(0, q);
    request.query = request.target.substr(q + 1);
  }
  for (const auto& f : req) request.headers.add(std::string(f.name_string()), std::string(f.value()));
  request.body = std::move(req.body());

  HttpServerResponse response;
  auto route = state->routes.find({request.method, request.path});
  const HttpHandler* handler = route != state->routes.end() ? &route->second
                               : state->otherwise       ? &state->otherwise
                                                        : nullptr;
  if (handler == nullptr) {
    response.status = 404;
    response.body = "Not found";
  } else {
    try {
      auto handled = (*handler)(std::move(request));
      response = co_await handled;
    } catch (const std::exception& e) {
      response = HttpServerResponse();
      response.status = 500;
      response.body = e.what();
    }
  }
  if (response.closeWithoutAnswer || !conn->open) {
    conn->close();
    co_return false;
  }
  const bool keep = state->keepAlive && clientKeeps && !response.closeConnection && !response.http10 &&
                    !response.cutBodyAfter;
  auto text = std::make_shared<std::string>((response.http10 ? "HTTP/1.0 " : "HTTP/1.1 ") +
                                            std::to_string(response.status) + " " + reasonOf(response.status) +
                                            "\r\n");
  for (const auto& [name, value] : response.headers.fields()) *text += name + ": " + value + "\r\n";
  *text += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
  if (!response.http10) *text += keep ? "\r\n" : "Connection: close\r\n\r\n";
  if (response.http10) *text += "\r\n";
  std::string rest;
  if (headOnly) {
  } else if (response.cutBodyAfter) {
    *text += response.body.substr(0, *response.cutBodyAfter);
  } else if (response.holdBodyAfter && *response.holdBodyAfter < response.body.size()) {
    *text += response.body.substr(0, *response.holdBodyAfter);
    rest = response.body.substr(*response.holdBodyAfter);
  } else {
    *text += response.body;
  }
  auto startWrite = [&](auto handler) {
    conn->withStream([&](auto& stream) { asio::async_write(stream, asio::buffer(*text), std::move(handler)); });
  };
  auto writing = net::ioOp(*state->loop, "HttpServer.write", conn, startWrite);
  auto wrote = co_await writing;
  if (!rest.empty() && !wrote.ec) {
    auto released = response.releaseBody;
    co_await released;
    *text = std::move(rest);
    if (conn->open) {
      auto writingRest = net::ioOp(*state->loop, "HttpServer.write", conn, startWrite);
      wrote = co_await writingRest;
    }
  }
  if (keep && !wrote.ec && conn->open) co_return true;
  conn->close();
  co_return false;
}

Future<void> answer(std::shared_ptr<HttpServer::State> state, std::shared_ptr<Connection> conn) {
  boost::beast::flat_buffer buffer;
  while (true) {
    auto answering = answerOne(state, conn, buffer);
    if (!co_await answering) co_return;
    conn->idle = true;
  }
}

Future<void> serve(std::shared_ptr<HttpServer::State> state, std::shared_ptr<Connection> conn) {
  if (!state->tls) {
    co_await answer(state, conn);
    co_return;
  }
  auto startHandshake = [&](auto handler) {
    conn->tls = std::make_unique<ssl::stream<tcp::socket>>(std::move(conn->socket), state->tls->impl().context);
    conn->tls->async_handshake(ssl::stream_base::server,
                               [conn, handler = std::move(handler)](const error_code& ec) mutable {
                                 conn->resumed = !ec && SSL_session_reused(conn->tls->native_handle()) == 1;
                                 handler(ec);
                               });
  };
  auto handshaking = net::ioOp(*state->loop, "HttpServer.handshake", conn, startHandshake);
  auto shook = co_await handshaking;
  if (shook.ec) {
    conn->close();
    co_return;
  }
  if (conn->resumed) ++state->resumed;
  co_await answer(state, conn);
}

Future<void> acceptLoop(std::shared_ptr<HttpServer::State> state) {
  while (!state->closed) {
    auto conn = std::make_shared<Connection>(*state->loop);
    auto startAccept = [&](auto handler) { state->acceptor.async_accept(conn->socket, std::move(handler)); };
    auto accepting = net::ioOp(*state->loop, "HttpServer.accept", state, startAccept);
    auto accepted = co_await accepting;
    if (state->closed) {
      conn->close();
      co_return;
    }
    if (accepted.ec) continue;
    ++state->accepted;
    std::erase_if(state->connections, [](const auto& w) { return w.expired(); });
    state->connections.push_back(conn);
    ignore(serve(state, conn));
  }
}

}  // namespace

std::unique_ptr<HttpServer> HttpServer::start(std::shared_ptr<net::TlsContext> tls) {
  EventLoop& loop = EventLoop::currentOrThrow();
  auto state = std::make_shared<State>(loop);
  state->tls = std::move(tls);
  state->port = ioCall(loop, [&state] {
    checkOnIoThread(*state->loop, "HttpServer.start");
    tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
    state->acceptor.open(endpoint.protocol());
    state->acceptor.bind(endpoint);
    state->acceptor.listen();
    return state->acceptor.local_endpoint().port();
  });
  ignore(acceptLoop(state));
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(state)));
}

HttpServer::~HttpServer() { close(); }

void HttpServer::route(std::string method, std::string path, HttpHandler handler) {
  state_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void HttpServer::routeOtherwise(HttpHandler handler) { state_->otherwise = std::move(handler); }

std::uint16_t HttpServer::port() const { return state_->port; }

std::string HttpServer::baseUrl() const {
  return state_->tls ? "https://localhost:" + std::to_string(port()) : "http://127.0.0.1:" + std::to_string(port());
}

std::size_t HttpServer::requestCount() const { return state_->requests; }

void HttpServer::keepConnectionsOpen(bool keep) { state_->keepAlive = keep; }

std::size_t HttpServer::acceptedConnections() const { return state_->accepted; }

std::size_t HttpServer::resumedSessions() const { return state_->resumed; }

void HttpServer::closeIdleConnections() {
  for (const auto& w : state_->connections) {
    if (auto c = w.lock(); c && c->idle) c->close();
  }
}

std::size_t HttpServer::openConnections() const {
  std::size_t n = 0;
  for (const auto& w : state_->connections) {
    if (auto c = w.lock(); c && c->open) ++n;
  }
  return n;
}

void HttpServer::close() {
  if (state_->closed) return;
  state_->closed = true;
  ioDispatch(*state_->loop, [state = state_] {
    checkOnIoThread(*state->loop, "HttpServer.close");
    error_code ignored;
    state->acceptor.close(ignored);
  });
  for (const auto& w : state_->connections) {
    if (auto c = w.lock()) c->close();
  }
}

}  // namespace qm::testing
