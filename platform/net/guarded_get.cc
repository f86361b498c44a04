#include "platform/net/guarded_get.h"

#include <array>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/string_body.hpp>
#include <openssl/ssl.h>

#include "platform/net/asio_support.h"
#include "platform/net/http_stream.h"
#include "platform/net/tls.h"
#include "platform/net/tls_support.h"

namespace qm::net {

namespace guarded_get_detail {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

struct GuardedExchange : std::enable_shared_from_this<GuardedExchange> {
  explicit GuardedExchange(EventLoop& l) : loop(&l), socket(ioContext(l)) {}
  EventLoop* loop;
  // Where the io_context runs only (see platform/net/asio_support.h); the
  // request, buffer and parser are handed over with each operation and read
  // back on the loop's thread after its completion.
  tcp::socket socket;
  std::unique_ptr<ssl::stream<tcp::socket>> tls;
  // The TLS stream, once there is one, as the stream the request and its
  // answer go over.
  HttpStream stream{socket, tls};
  http::request<http::empty_body> request;
  boost::beast::flat_buffer buffer;
  std::optional<http::response_parser<http::string_body>> parser;
  // The loop's thread only.
  bool closed = false;

  tcp::socket& lowest() { return tls ? tls->next_layer() : socket; }

  template <class F>
  void dispatch(const char* call, F f) {
    ioDispatch(*loop, [self = shared_from_this(), call, f = std::move(f)]() mutable {
      checkOnIoThread(*self->loop, call);
      f(*self);
    });
  }

  // Ends an attempt to connect, so that the next address starts afresh.
  void dropSocket() {
    dispatch("GuardedGet.connect", [](GuardedExchange& x) {
      error_code ignored;
      x.socket.close(ignored);
    });
  }

  // Ends the exchange: an operation still under way ends with an error.
  void close() {
    if (closed) return;
    closed = true;
    dispatch("GuardedGet.close", [](GuardedExchange& x) {
      error_code ignored;
      x.lowest().shutdown(tcp::socket::shutdown_both, ignored);
      x.lowest().close(ignored);
    });
  }
};

// The handler of an operation on `x`, holding `x` until the operation has
// ended: a step given up on still ends on the closed socket later.
template <class Handler>
auto holding(std::shared_ptr<GuardedExchange> x, Handler handler) {
  return [x = std::move(x), handler = std::move(handler)](const error_code& ec, auto... n) mutable {
    handler(ec, n...);
  };
}

// What a step may take: its own limit, never past the whole fetch's end.
Duration stepLimit(const EventLoop& loop, Duration step, Duration deadline) {
  const Duration left = deadline - loop.now();
  return left < step ? left : step;
}

// The outcome of `op`, or none when it is not complete within `limit`.
template <class T>
Future<std::optional<T>> within(Future<T> op, Duration limit) {
  if (limit <= Duration()) co_return std::nullopt;
  Future<T> timed = qm::timeout(std::move(op), limit);
  std::optional<T> out;
  bool timedOut = false;
  try {
    out = co_await timed;
  } catch (const TimeoutError&) {
    timedOut = true;
  }
  if (timedOut) co_return std::nullopt;
  co_return out;
}

std::exception_ptr failureOf(const error_code& ec, const std::string& host, std::uint16_t port, bool reading) {
  if (ec == http::error::partial_message || ec == http::error::end_of_stream ||
      ec == ssl::error::stream_truncated || (reading && ec == asio::error::eof)) {
    return std::make_exception_ptr(
        HttpError(HttpError::Kind::cutShort, "Connection closed before full response was received, host = " + host));
  }
  if (ec.category() == http::make_error_code(http::error::bad_version).category()) {
    return std::make_exception_ptr(
        HttpError(HttpError::Kind::malformed, "Invalid HTTP response (" + ec.message() + "), host = " + host));
  }
  if (ec.category() == asio::error::get_ssl_category() ||
      ec.category() == ssl::error::make_error_code(ssl::error::stream_truncated).category()) {
    return std::make_exception_ptr(TlsError(tlsErrorText(ec) + ", host = " + host));
  }
  return std::make_exception_ptr(
      socketError(ec, reading ? "Connection failed while reading the response" : "Connection failed", host, port));
}

TimeoutError stepTimedOut(const std::string& what, const std::string& host, Duration limit) {
  return TimeoutError(what + " timed out, host = " + host, limit);
}

Future<GuardedGetResponse> run(std::shared_ptr<GuardedExchange> x, GuardedGetRequest req, Duration deadline) {
  EventLoop& loop = *x->loop;
  const std::string host = req.host;
  const std::uint16_t port = req.port;

  // The look-up, once.
  std::vector<std::string> names;
  if (isNumericAddress(host)) {
    names.push_back(host);
  } else {
    std::shared_ptr<Resolver> resolver = req.resolver ? req.resolver : systemResolver();
    const Duration limit = stepLimit(loop, req.stepTimeout, deadline);
    Future<std::vector<std::string>> looking = resolver->resolve(host);
    Future<std::optional<std::vector<std::string>>> bounded = within(std::move(looking), limit);
    std::optional<std::vector<std::string>> found = co_await bounded;
    if (!found) throw stepTimedOut("Host lookup", host, limit);
    names = std::move(*found);
  }
  if (names.empty()) throw SocketError(SocketError::Kind::hostLookup, "No address for host", {}, 0, host, port);

  // Every address is checked before any connection.
  std::vector<asio::ip::address> addresses;
  for (const auto& name : names) {
    error_code ec;
    const auto address = asio::ip::make_address(name, ec);
    bool allowed = false;
    if (!ec && req.addressAllowed) {
      if (address.is_v4()) {
        const std::array<unsigned char, 4> bytes = address.to_v4().to_bytes();
        allowed = req.addressAllowed(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
      } else {
        const std::array<unsigned char, 16> bytes = address.to_v6().to_bytes();
        allowed = req.addressAllowed(std::span<const std::uint8_t>(bytes.data(), bytes.size()));
      }
    }
    if (!allowed) throw SocketError(SocketError::Kind::other, "Address refused", {}, 0, name, port);
    addresses.push_back(address);
  }

  // The checked addresses in turn, the first that answers.
  std::exception_ptr last;
  bool connected = false;
  for (const auto& address : addresses) {
    const Duration limit = stepLimit(loop, req.stepTimeout, deadline);
    if (limit <= Duration()) break;
    const tcp::endpoint endpoint(address, port);
    auto startConnect = [x, endpoint](auto handler) { x->socket.async_connect(endpoint, holding(x, std::move(handler))); };
    Future<IoResult> connecting = ioOp(loop, "GuardedGet.connect", x, startConnect);
    Future<std::optional<IoResult>> bounded = within(std::move(connecting), limit);
    const std::optional<IoResult> result = co_await bounded;
    if (result && !result->ec) {
      connected = true;
      break;
    }
    last = result ? failureOf(result->ec, address.to_string(), port, false)
                  : std::make_exception_ptr(stepTimedOut("Connection", address.to_string(), limit));
    x->dropSocket();
  }
  if (!connected) {
    if (last) std::rethrow_exception(last);
    throw stepTimedOut("Connection", host, Duration());
  }

  // TLS with the host as the server name and the certificate checked for it.
  std::shared_ptr<TlsContext> tlsContext = req.tls ? req.tls : TlsContext::systemDefault();
  x->dispatch("GuardedGet.handshake", [tlsContext, host](GuardedExchange& e) {
    e.tls = std::make_unique<ssl::stream<tcp::socket>>(std::move(e.socket), tlsContext->impl().context);
    // A server name is a name: a numeric address is never sent as one.
    if (!isNumericAddress(host)) SSL_set_tlsext_host_name(e.tls->native_handle(), host.c_str());
    e.tls->set_verify_mode(ssl::verify_peer);
    e.tls->set_verify_callback(ssl::host_name_verification(host));
  });
  {
    const Duration limit = stepLimit(loop, req.stepTimeout, deadline);
    auto startHandshake = [x](auto handler) { asyncClientHandshake(*x->tls, holding(x, std::move(handler))); };
    Future<IoResult> shaking = ioOp(loop, "GuardedGet.handshake", x, startHandshake);
    Future<std::optional<IoResult>> bounded = within(std::move(shaking), limit);
    const std::optional<IoResult> shook = co_await bounded;
    if (!shook) throw stepTimedOut("TLS handshake", host, limit);
    if (shook->ec) throw TlsError(tlsErrorText(shook->ec) + ", host = " + host);
  }

  // The request.
  x->request.method(http::verb::get);
  x->request.target(req.target);
  x->request.version(11);
  x->request.set(http::field::host, port == 443 ? host : host + ":" + std::to_string(port));
  for (const auto& [name, value] : req.headers.fields()) {
    for (char c : name + value) {
      if (c == '\r' || c == '\n' || c == '\0') throw ArgumentError("headers", "Header text contains a line break", name);
    }
    x->request.insert(name, value);
  }
  x->request.set(http::field::connection, "close");
  {
    const Duration limit = stepLimit(loop, req.stepTimeout, deadline);
    auto startWrite = [x](auto handler) { asyncWrite(x->stream, x->request, holding(x, std::move(handler))); };
    Future<IoResult> writing = ioOp(loop, "GuardedGet.write", x, startWrite);
    Future<std::optional<IoResult>> bounded = within(std::move(writing), limit);
    const std::optional<IoResult> wrote = co_await bounded;
    if (!wrote) throw stepTimedOut("Sending the request", host, limit);
    if (wrote->ec) std::rethrow_exception(failureOf(wrote->ec, host, port, false));
  }

  // The answer's headers. The body's size is counted here rather than by the
  // parser, so that an answer of another status is told apart from a file
  // too large.
  x->parser.emplace();
  x->parser->body_limit(std::numeric_limits<std::uint64_t>::max());
  {
    const Duration limit = stepLimit(loop, req.stepTimeout, deadline);
    auto startHeader = [x](auto handler) {
      asyncReadHeader(x->stream, x->buffer, *x->parser, holding(x, std::move(handler)));
    };
    Future<IoResult> reading = ioOp(loop, "GuardedGet.read", x, startHeader);
    Future<std::optional<IoResult>> bounded = within(std::move(reading), limit);
    const std::optional<IoResult> read = co_await bounded;
    if (!read) throw stepTimedOut("Waiting for the answer", host, limit);
    if (read->ec) std::rethrow_exception(failureOf(read->ec, host, port, true));
  }
  GuardedGetResponse response;
  response.status = static_cast<int>(x->parser->get().result_int());
  if (response.status != 200) co_return response;
  auto tooLarge = [&] {
    return HttpError(HttpError::Kind::bodyTooLarge,
                     "Response body exceeds the limit of " + std::to_string(req.maxBodyBytes) + " bytes, host = " + host);
  };
  if (const auto length = x->parser->content_length(); length && *length > req.maxBodyBytes) throw tooLarge();

  // The body, each chunk within the step's limit of the one before.
  while (!x->parser->is_done()) {
    const Duration limit = stepLimit(loop, req.stepTimeout, deadline);
    auto startRead = [x](auto handler) { asyncReadSome(x->stream, x->buffer, *x->parser, holding(x, std::move(handler))); };
    Future<IoResult> reading = ioOp(loop, "GuardedGet.read", x, startRead);
    Future<std::optional<IoResult>> bounded = within(std::move(reading), limit);
    const std::optional<IoResult> read = co_await bounded;
    if (!read) throw stepTimedOut("Reading the answer", host, limit);
    if (x->parser->get().body().size() > req.maxBodyBytes) throw tooLarge();
    if (read->ec) std::rethrow_exception(failureOf(read->ec, host, port, true));
  }
  response.body = std::move(x->parser->get().body());
  co_return response;
}

}  // namespace guarded_get_detail

Future<GuardedGetResponse> guardedGet(GuardedGetRequest request) {
  EventLoop& loop = EventLoop::currentOrThrow();
  auto work = loop.beginExternalWork();
  auto x = std::make_shared<guarded_get_detail::GuardedExchange>(loop);
  const Duration deadline = loop.now() + request.totalTimeout;
  std::optional<GuardedGetResponse> response;
  std::exception_ptr failure;
  try {
    Future<GuardedGetResponse> running = guarded_get_detail::run(x, std::move(request), deadline);
    response = co_await running;
  } catch (...) {
    failure = std::current_exception();
  }
  x->close();
  work.release();
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*response);
}

}  // namespace qm::net
