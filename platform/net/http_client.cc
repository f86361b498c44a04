#include "platform/net/http_client.h"

#include <cctype>
#include <optional>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <openssl/ssl.h>

#include "platform/net/asio_support.h"
#include "platform/net/tls.h"
#include "platform/net/tls_support.h"
#include "platform/net/url.h"

namespace qm::net {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

// ---- HttpHeaders ----

namespace {
bool sameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  }
  return true;
}
}  // namespace

void HttpHeaders::set(const std::string& name, std::string value) {
  std::erase_if(fields_, [&](const auto& f) { return sameName(f.first, name); });
  fields_.emplace_back(name, std::move(value));
}

std::optional<std::string> HttpHeaders::get(const std::string& name) const {
  for (const auto& f : fields_) {
    if (sameName(f.first, name)) return f.second;
  }
  return std::nullopt;
}

// ---- The exchange of one request ----

namespace {

struct Exchange : std::enable_shared_from_this<Exchange> {
  explicit Exchange(EventLoop& l) : loop(&l), socket(ioContext(l)) {}
  EventLoop* loop;
  // Where the io_context runs only (see platform/net/asio_support.h).
  tcp::socket socket;
  std::unique_ptr<ssl::stream<tcp::socket>> tls;
  // The loop's thread only.
  bool closed = false;

  tcp::socket& lowest() { return tls ? tls->next_layer() : socket; }

  // Calls `f` with the stream the request talks over: the TLS stream once
  // there is one, else the socket. Where the io_context runs.
  template <class F>
  void withStream(F&& f) {
    if (tls) {
      f(*tls);
    } else {
      f(socket);
    }
  }

  // Runs `f(*this)` where the io_context runs, checked as `call`, keeping the
  // exchange alive until it has run.
  template <class F>
  void dispatch(const char* call, F f) {
    ioDispatch(*loop, [self = shared_from_this(), call, f = std::move(f)]() mutable {
      checkOnIoThread(*self->loop, call);
      f(*self);
    });
  }

  // Ends the exchange: a read or write in progress ends with an error.
  void close() {
    if (closed) return;
    closed = true;
    dispatch("HttpClient.close", [](Exchange& x) {
      error_code ignored;
      x.lowest().shutdown(tcp::socket::shutdown_both, ignored);
      x.lowest().close(ignored);
    });
  }
};

// The URL as it may appear in an error: without its query, which may carry
// keys.
std::string describe(const Url& url) { return url.scheme() + "://" + url.hostHeader() + url.path(); }

std::exception_ptr mapError(const error_code& ec, const Url& url, std::size_t limit, bool reading) {
  if (ec == http::error::body_limit) {
    return std::make_exception_ptr(
        HttpError(HttpError::Kind::bodyTooLarge,
                  "Response body exceeds the limit of " + std::to_string(limit) + " bytes, uri = " + describe(url)));
  }
  if (ec == http::error::partial_message || ec == http::error::end_of_stream ||
      ec == ssl::error::stream_truncated || (reading && ec == asio::error::eof)) {
    return std::make_exception_ptr(HttpError(HttpError::Kind::cutShort,
                                             "Connection closed before full response was received, uri = " +
                                                 describe(url)));
  }
  if (ec.category() == http::make_error_code(http::error::bad_version).category()) {
    return std::make_exception_ptr(
        HttpError(HttpError::Kind::malformed, "Invalid HTTP response (" + ec.message() + "), uri = " + describe(url)));
  }
  if (ec.category() == asio::error::get_ssl_category() ||
      ec.category() == ssl::error::make_error_code(ssl::error::stream_truncated).category()) {
    return std::make_exception_ptr(TlsError(ec.message() + ", host = " + url.host()));
  }
  return std::make_exception_ptr(socketError(ec, reading ? "Connection failed while reading the response"
                                                         : "Connection failed",
                                             url.host(), url.port()));
}

void checkFieldText(const std::string& text) {
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') throw ArgumentError("headers", "Header text contains a line break", text);
  }
}

Future<HttpResponse> talk(std::shared_ptr<Exchange> x, Url url, HttpRequest request, std::size_t limit) {
  http::request<http::string_body> req;
  req.method_string(request.method);
  req.target(url.target());
  req.version(11);
  req.set(http::field::host, url.hostHeader());
  for (const auto& [name, value] : request.headers.fields()) req.insert(name, value);
  req.set(http::field::connection, "close");
  req.body() = std::move(request.body);
  if (!req.body().empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    req.prepare_payload();
  }
  // Lambdas are named before awaiting (see platform/async/future.h).
  auto startWrite = [&](auto handler) {
    x->withStream([&](auto& stream) { http::async_write(stream, req, std::move(handler)); });
  };
  auto writing = ioOp(*x->loop, "HttpClient.write", x, startWrite);
  auto wrote = co_await writing;
  if (wrote.ec) std::rethrow_exception(mapError(wrote.ec, url, limit, false));

  // Interim answers (1xx) may come before the final one, asked for or not:
  // each is read and passed over. This client never asks to switch
  // protocols, so an answer that switches them is malformed.
  boost::beast::flat_buffer buffer;
  std::optional<http::response_parser<http::string_body>> parser;
  while (true) {
    parser.emplace();
    parser->body_limit(limit);
    auto startRead = [&](auto handler) {
      x->withStream([&](auto& stream) { http::async_read(stream, buffer, *parser, std::move(handler)); });
    };
    auto reading = ioOp(*x->loop, "HttpClient.read", x, startRead);
    auto read = co_await reading;
    if (read.ec) std::rethrow_exception(mapError(read.ec, url, limit, true));
    const unsigned status = parser->get().result_int();
    if (status == 101) {
      throw HttpError(HttpError::Kind::malformed,
                      "Invalid HTTP response (switching protocols unasked), uri = " + describe(url));
    }
    if (status < 100 || status > 199) break;
  }

  auto res = parser->release();
  HttpResponse out;
  out.status = static_cast<int>(res.result_int());
  out.reason = std::string(res.reason());
  for (const auto& field : res) out.headers.add(std::string(field.name_string()), std::string(field.value()));
  out.body = std::move(res.body());
  co_return out;
}

Future<HttpResponse> perform(std::shared_ptr<Exchange> x, Url url, HttpRequest request, std::size_t limit,
                             std::shared_ptr<Resolver> resolver, std::shared_ptr<TlsContext> tlsContext) {
  std::vector<std::string> addresses;
  if (isNumericAddress(url.host())) {
    addresses.push_back(url.host());
  } else {
    if (!resolver) resolver = systemResolver();
    addresses = co_await resolver->resolve(url.host());
  }
  std::exception_ptr last;
  bool connected = false;
  for (const auto& a : addresses) {
    if (x->closed) break;
    error_code ec;
    auto address = asio::ip::make_address(a, ec);
    if (ec) continue;
    tcp::endpoint endpoint(address, url.port());
    auto startConnect = [&](auto handler) { x->socket.async_connect(endpoint, std::move(handler)); };
    auto connecting = ioOp(*x->loop, "HttpClient.connect", x, startConnect);
    auto result = co_await connecting;
    if (!result.ec) {
      connected = true;
      break;
    }
    last = std::make_exception_ptr(socketError(result.ec, "Connection failed", a, url.port()));
    // The next address starts on a fresh socket.
    x->dispatch("HttpClient.connect", [](Exchange& e) {
      error_code ignored;
      e.socket.close(ignored);
    });
  }
  if (!connected) {
    if (last) std::rethrow_exception(last);
    throw SocketError(SocketError::Kind::hostLookup, "No address for host", {}, 0, url.host(), url.port());
  }
  x->dispatch("HttpClient.connect", [](Exchange& e) {
    error_code ignored;
    e.socket.set_option(tcp::no_delay(true), ignored);
  });

  if (!url.isHttps()) {
    auto response = co_await talk(x, url, std::move(request), limit);
    x->close();
    co_return response;
  }

  if (!tlsContext) tlsContext = TlsContext::systemDefault();
  x->dispatch("HttpClient.handshake", [tlsContext, host = url.host()](Exchange& e) {
    e.tls = std::make_unique<ssl::stream<tcp::socket>>(std::move(e.socket), tlsContext->impl().context);
    if (!isNumericAddress(host)) {
      // The server name, so that a server of several names picks the right certificate.
      SSL_set_tlsext_host_name(e.tls->native_handle(), host.c_str());
    }
    e.tls->set_verify_mode(ssl::verify_peer);
    e.tls->set_verify_callback(ssl::host_name_verification(host));
  });
  auto startHandshake = [&](auto handler) { x->tls->async_handshake(ssl::stream_base::client, std::move(handler)); };
  auto handshaking = ioOp(*x->loop, "HttpClient.handshake", x, startHandshake);
  auto shook = co_await handshaking;
  if (shook.ec) {
    x->close();
    throw TlsError(tlsErrorText(shook.ec) + ", host = " + url.host());
  }
  auto response = co_await talk(x, url, std::move(request), limit);
  x->close();
  co_return response;
}

}  // namespace

// ---- HttpClient ----

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {}
HttpClient::~HttpClient() = default;

void HttpClient::close() { closed_ = true; }

Future<HttpResponse> HttpClient::send(HttpRequest request) {
  if (closed_) throw StateError("The HTTP client is closed");
  std::optional<Url> url = Url::tryParse(request.url);
  if (!url || (url->scheme() != "http" && url->scheme() != "https")) {
    throw ArgumentError("url", "Not an http or https URL", request.url);
  }
  checkFieldText(request.method);
  for (const auto& [name, value] : request.headers.fields()) {
    checkFieldText(name);
    checkFieldText(value);
  }
  const Duration limitTime = request.timeout.value_or(options_.timeout);
  const std::size_t limit = request.maxBodyBytes.value_or(options_.maxBodyBytes);
  EventLoop& loop = EventLoop::currentOrThrow();
  auto work = loop.beginExternalWork();
  auto x = std::make_shared<Exchange>(loop);
  auto attempt = perform(x, *url, std::move(request), limit, options_.resolver, options_.tls);
  auto timed = qm::timeout(attempt, limitTime);
  std::optional<HttpResponse> response;
  std::exception_ptr failure;
  try {
    response = co_await timed;
  } catch (const TimeoutError&) {
    failure = std::make_exception_ptr(
        TimeoutError("HTTP request timed out, uri = " + describe(*url), limitTime));
  } catch (...) {
    failure = std::current_exception();
  }
  // Whatever ended the request, its socket goes now (a timed-out attempt
  // finds it closed and ends too).
  x->close();
  work.release();
  if (failure) std::rethrow_exception(failure);
  co_return std::move(*response);
}

Future<HttpResponse> HttpClient::get(std::string url, HttpHeaders headers) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers = std::move(headers);
  return send(std::move(request));
}

Future<HttpResponse> HttpClient::post(std::string url, std::string body, HttpHeaders headers) {
  HttpRequest request;
  request.method = "POST";
  request.url = std::move(url);
  request.body = std::move(body);
  request.headers = std::move(headers);
  return send(std::move(request));
}

const TaskLocal<std::shared_ptr<HttpClient>>& HttpClient::scoped() {
  static const TaskLocal<std::shared_ptr<HttpClient>> local;
  return local;
}

std::shared_ptr<HttpClient> HttpClient::current() {
  if (const auto* bound = scoped().get()) return *bound;
  thread_local std::shared_ptr<HttpClient> fallback = std::make_shared<HttpClient>();
  return fallback;
}

}  // namespace qm::net
