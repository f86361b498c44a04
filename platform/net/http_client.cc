#include "platform/net/http_client.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include <sys/socket.h>

#include <boost/asio/error.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/ssl/host_name_verification.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/string_body.hpp>
#include <openssl/ssl.h>

#include "platform/async/timer.h"
#include "platform/net/asio_support.h"
#include "platform/net/http_stream.h"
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
  // The stream the request talks over: the TLS stream once there is one,
  // else the socket.
  HttpStream stream{socket, tls};
  // Written where the io_context runs when an answer has been read, read on
  // the loop's thread after that read's completion: the TLS session a later
  // connection to the same server may resume.
  std::shared_ptr<SSL_SESSION> session;
  // The loop's thread only.
  bool closed = false;
  // Taken from the idle connections rather than opened for this request.
  bool reused = false;
  // The connection stands open (opened for this request, or reused): a
  // time-out from here on is of a server that was reached.
  bool opened = false;
  // Some byte of an answer has arrived on it.
  bool answerStarted = false;
  // Some byte of the request was handed to the connection (the loop's, after
  // the write's completion).
  bool requestStarted = false;
  // Written where the io_context runs before the write's completion: the
  // reused connection had ended (or had bytes waiting) before a byte of the
  // request was sent, so nothing was sent.
  bool stale = false;

  tcp::socket& lowest() { return tls ? tls->next_layer() : socket; }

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
  // `clean` when the connection is closed between answers: its TLS session
  // then stays resumable (OpenSSL spoils the session of a connection dropped
  // in the middle of its use).
  void close(bool clean = false) {
    if (closed) return;
    closed = true;
    dispatch("HttpClient.close", [clean](Exchange& x) {
      error_code ignored;
      if (clean && x.tls) SSL_set_shutdown(x.tls->native_handle(), SSL_SENT_SHUTDOWN);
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

// Whether a connection that waited idle is still open for the next request:
// nothing waits to be read on it, not even its end. A server that closed it
// while idle shows here before any byte of the request goes out. Where the
// io_context runs.
bool stillOpen(tcp::socket& socket) {
  char byte = 0;
  const ssize_t got = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
}

// GET and HEAD change nothing at the server, so sending one again is safe.
bool isIdempotent(const std::string& method) { return method == "GET" || method == "HEAD"; }

void checkFieldText(const std::string& text) {
  for (char c : text) {
    if (c == '\r' || c == '\n' || c == '\0') throw ArgumentError("headers", "Header text contains a line break", text);
  }
}

// Awaits `op`, bounded by `bound`: once it passes, the exchange is closed,
// `op` is awaited to its end (it refers to the caller's buffers) and a
// TimeoutError saying `what` is thrown.
Future<IoResult> within(std::shared_ptr<Exchange> x, Future<IoResult> op, std::optional<Duration> bound,
                        std::string what) {
  if (!bound) co_return co_await op;
  auto timed = qm::timeout(op, *bound);
  try {
    co_return co_await timed;
  } catch (const TimeoutError&) {
    // `op` itself never fails: the bound passed.
  }
  x->close();
  co_await op;
  // Only the answer's waits are bounded here: the connection was open.
  throw AnswerTimeoutError(std::move(what), *bound);
}

// Reads one answer into `parser` as the head, then read by read, each wait
// bounded on its own.
Future<void> readPaced(std::shared_ptr<Exchange> x, boost::beast::flat_buffer& buffer,
                       http::response_parser<http::string_body>& parser, Url url, std::size_t limit,
                       std::optional<Duration> headTimeout, std::optional<Duration> gapTimeout) {
  auto keepSession = [x](const error_code& ec) {
    if (!ec && x->tls) x->session.reset(SSL_get1_session(x->tls->native_handle()), SSL_SESSION_free);
  };
  auto startHead = [&](auto handler) {
    asyncReadHeader(x->stream, buffer, parser,
                    [keepSession, handler = std::move(handler)](const error_code& ec, std::size_t n) mutable {
                      keepSession(ec);
                      handler(ec, n);
                    });
  };
  auto head = ioOp(*x->loop, "HttpClient.read", x, startHead);
  auto headBounded = within(x, head, headTimeout, "HTTP response head timed out, uri = " + describe(url));
  IoResult got = co_await headBounded;
  if (parser.got_some() || buffer.size() > 0) x->answerStarted = true;
  if (got.ec) std::rethrow_exception(mapError(got.ec, url, limit, true));
  while (!parser.is_done()) {
    auto startSome = [&](auto handler) {
      asyncReadSome(x->stream, buffer, parser,
                    [keepSession, handler = std::move(handler)](const error_code& ec, std::size_t n) mutable {
                      keepSession(ec);
                      handler(ec, n);
                    });
    };
    auto some = ioOp(*x->loop, "HttpClient.read", x, startSome);
    auto someBounded = within(x, some, gapTimeout, "HTTP response stalled, uri = " + describe(url));
    IoResult read = co_await someBounded;
    if (read.ec) std::rethrow_exception(mapError(read.ec, url, limit, true));
  }
}

struct Answer {
  HttpResponse response;
  // The answer ended cleanly and the server keeps the connection open.
  bool reusable = false;
};

Future<Answer> talk(std::shared_ptr<Exchange> x, const Url& url, const HttpRequest& request, std::size_t limit,
                    bool keepConnection) {
  http::request<http::string_body> req;
  req.method_string(request.method);
  req.target(url.target());
  req.version(11);
  req.set(http::field::host, url.hostHeader());
  for (const auto& [name, value] : request.headers.fields()) req.insert(name, value);
  if (!keepConnection) req.set(http::field::connection, "close");
  // A copy: the request may be sent again on a fresh connection.
  req.body() = request.body;
  if (!req.body().empty() || request.method == "POST" || request.method == "PUT" || request.method == "PATCH") {
    req.prepare_payload();
  }
  // Lambdas are named before awaiting (see platform/async/future.h).
  auto startWrite = [&](auto handler) {
    if (x->reused && !stillOpen(x->lowest())) {
      x->stale = true;
      handler(asio::error::make_error_code(asio::error::connection_aborted), std::size_t{0});
      return;
    }
    asyncWrite(x->stream, req, std::move(handler));
  };
  auto writing = ioOp(*x->loop, "HttpClient.write", x, startWrite);
  auto wrote = co_await writing;
  x->requestStarted = !x->stale && (!wrote.ec || wrote.n > 0);
  if (wrote.ec) std::rethrow_exception(mapError(wrote.ec, url, limit, false));

  // Interim answers (1xx) may come before the final one, asked for or not:
  // each is read and passed over. This client never asks to switch
  // protocols, so an answer that switches them is malformed.
  boost::beast::flat_buffer buffer;
  std::optional<http::response_parser<http::string_body>> parser;
  while (true) {
    parser.emplace();
    parser->body_limit(limit);
    // The answer to a HEAD has no body, whatever length its head names.
    if (request.method == "HEAD") parser->skip(true);
    if (request.headTimeout || request.readGapTimeout) {
      auto paced = readPaced(x, buffer, *parser, url, limit, request.headTimeout, request.readGapTimeout);
      co_await paced;
      const unsigned status = parser->get().result_int();
      if (status == 101) {
        throw HttpError(HttpError::Kind::malformed,
                        "Invalid HTTP response (switching protocols unasked), uri = " + describe(url));
      }
      if (status < 100 || status > 199) break;
      continue;
    }
    auto startRead = [&](auto handler) {
      asyncRead(x->stream, buffer, *parser, [x, handler = std::move(handler)](const error_code& ec, std::size_t n) mutable {
        if (!ec && x->tls) {
          x->session.reset(SSL_get1_session(x->tls->native_handle()), SSL_SESSION_free);
        }
        handler(ec, n);
      });
    };
    auto reading = ioOp(*x->loop, "HttpClient.read", x, startRead);
    auto read = co_await reading;
    if (parser->got_some() || buffer.size() > 0) x->answerStarted = true;
    if (read.ec) std::rethrow_exception(mapError(read.ec, url, limit, true));
    const unsigned status = parser->get().result_int();
    if (status == 101) {
      throw HttpError(HttpError::Kind::malformed,
                      "Invalid HTTP response (switching protocols unasked), uri = " + describe(url));
    }
    if (status < 100 || status > 199) break;
  }

  Answer answer;
  // Bytes beyond the answer are no answer to any request of ours.
  answer.reusable = keepConnection && parser->is_done() && parser->keep_alive() && buffer.size() == 0;
  auto res = parser->release();
  HttpResponse& out = answer.response;
  out.status = static_cast<int>(res.result_int());
  out.reason = std::string(res.reason());
  for (const auto& field : res) out.headers.add(std::string(field.name_string()), std::string(field.value()));
  out.body = std::move(res.body());
  co_return answer;
}

// Opens `x` to the server of `url`: connects, and for https shakes hands,
// resuming `session` when the server still knows it.
Future<void> open(std::shared_ptr<Exchange> x, Url url, std::shared_ptr<Resolver> resolver,
                  std::shared_ptr<TlsContext> tlsContext, std::shared_ptr<SSL_SESSION> session) {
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
  if (!url.isHttps()) co_return;

  if (!tlsContext) tlsContext = TlsContext::systemDefault();
  x->dispatch("HttpClient.handshake", [tlsContext, session, host = url.host()](Exchange& e) {
    e.tls = std::make_unique<ssl::stream<tcp::socket>>(std::move(e.socket), tlsContext->impl().context);
    if (!isNumericAddress(host)) {
      // The server name, so that a server of several names picks the right certificate.
      SSL_set_tlsext_host_name(e.tls->native_handle(), host.c_str());
    }
    // A resumed session skips the certificate exchange; the server it came
    // from was checked for this host when it was made.
    if (session) SSL_set_session(e.tls->native_handle(), session.get());
    e.tls->set_verify_mode(ssl::verify_peer);
    e.tls->set_verify_callback(ssl::host_name_verification(host));
  });
  auto startHandshake = [&](auto handler) { asyncClientHandshake(*x->tls, std::move(handler)); };
  auto handshaking = ioOp(*x->loop, "HttpClient.handshake", x, startHandshake);
  auto shook = co_await handshaking;
  if (shook.ec) {
    x->close();
    throw TlsError(tlsErrorText(shook.ec) + ", host = " + url.host());
  }
}

// The connection a request is on now, for send() to close or keep whatever
// ended the request.
struct InFlight {
  std::shared_ptr<Exchange> x;
};

}  // namespace

// ---- Idle connections ----

// Connections kept open between requests, by loop, scheme, host and port,
// and the last TLS session of each server. A client may serve the loops of
// several threads: the maps are guarded, and a connection is used, expired
// and closed on its own loop's thread only.
//
// An idle connection is owned by its expiry timer, so that it goes with its
// loop's timers when the loop goes, before the io_context its socket is of.
struct IdleConnections {
  static constexpr std::size_t kIdlePerHost = 4;
  static constexpr Duration kIdleTime = Duration::seconds(60);

  struct Idle {
    std::weak_ptr<Exchange> x;
    const Exchange* id = nullptr;
    Timer expiry;
    EventLoop* loop = nullptr;
    LoopHandle handle;
  };

  std::mutex mutex;
  // The most recently used last.
  std::map<std::string, std::vector<Idle>> idle;
  std::map<std::string, std::shared_ptr<SSL_SESSION>> sessions;
  bool closed = false;

  static std::string keyOf(const EventLoop& loop, const Url& url) {
    return std::to_string(reinterpret_cast<std::uintptr_t>(&loop)) + " " + url.scheme() + "://" + url.host() + ":" +
           std::to_string(url.port());
  }

  // Closes `i`, on its loop's thread; nothing when its loop is gone (the
  // connection went with the loop's timers).
  static void shut(Idle i) {
    auto closeIt = [x = std::move(i.x), expiry = std::move(i.expiry)]() mutable {
      if (auto open = x.lock()) {
        expiry.cancel();
        open->close(true);
      }
    };
    if (EventLoop::current() == i.loop) {
      closeIt();
    } else {
      i.handle.post(std::move(closeIt));
    }
  }

  std::shared_ptr<SSL_SESSION> sessionOf(const std::string& key) {
    std::lock_guard lock(mutex);
    auto it = sessions.find(key);
    return it == sessions.end() ? nullptr : it->second;
  }

  // The most recently used idle connection of `key` (of the current loop),
  // or null.
  std::shared_ptr<Exchange> take(const std::string& key) {
    std::shared_ptr<Exchange> x;
    while (!x) {
      Idle last;
      {
        std::lock_guard lock(mutex);
        auto it = idle.find(key);
        if (it == idle.end()) return nullptr;
        last = std::move(it->second.back());
        it->second.pop_back();
        if (it->second.empty()) idle.erase(it);
      }
      x = last.x.lock();
      last.expiry.cancel();
    }
    x->reused = true;
    x->answerStarted = false;
    x->requestStarted = false;
    x->stale = false;
    return x;
  }

  void put(const std::string& key, std::shared_ptr<Exchange> x, const std::shared_ptr<IdleConnections>& self) {
    std::weak_ptr<IdleConnections> weak = self;
    Idle entry{x, x.get(), {}, x->loop, x->loop->handle()};
    entry.expiry = x->loop->startTimer(kIdleTime, [weak, key, x] {
      if (auto pool = weak.lock()) pool->remove(key, x.get());
      x->close(true);
    });
    std::optional<Idle> evicted;
    {
      std::lock_guard lock(mutex);
      if (x->session) sessions[key] = x->session;
      if (closed) {
        evicted = std::move(entry);
      } else {
        auto& list = idle[key];
        list.push_back(std::move(entry));
        if (list.size() > kIdlePerHost) {
          evicted = std::move(list.front());
          list.erase(list.begin());
        }
      }
    }
    if (evicted) shut(std::move(*evicted));
  }

  // Forgets the idle connection `id` of `key`, which its expiry closes.
  void remove(const std::string& key, const Exchange* id) {
    std::lock_guard lock(mutex);
    auto it = idle.find(key);
    if (it == idle.end()) return;
    std::erase_if(it->second, [id](const Idle& i) { return i.id == id; });
    if (it->second.empty()) idle.erase(it);
  }

  void closeAll() {
    std::map<std::string, std::vector<Idle>> all;
    {
      std::lock_guard lock(mutex);
      closed = true;
      all.swap(idle);
    }
    for (auto& [key, list] : all) {
      for (auto& i : list) shut(std::move(i));
    }
  }
};

namespace {

// Sends `request` on an idle connection of its server when there is one, else
// on a new one. A server may close an idle connection at any moment, so a
// reused connection that fails before any byte of the answer has come is
// replaced by a fresh one, once, when sending the request again cannot act
// twice: no byte of it reached the old connection (it was found closed
// before the write, or the write failed at its first byte), or it is a GET or
// HEAD. Any other request may have reached a server that read it and then
// dropped the connection: it fails with HttpError `unanswered`, and its
// caller decides whether to send it again.
Future<Answer> perform(std::shared_ptr<InFlight> inFlight, std::shared_ptr<IdleConnections> pool, std::string key,
                       Url url, HttpRequest request, std::size_t limit, bool keepConnection,
                       std::shared_ptr<Resolver> resolver, std::shared_ptr<TlsContext> tlsContext) {
  EventLoop& loop = EventLoop::currentOrThrow();
  bool fresh = !keepConnection;
  while (true) {
    std::shared_ptr<Exchange> x = fresh ? nullptr : pool->take(key);
    if (!x) {
      x = std::make_shared<Exchange>(loop);
      inFlight->x = x;
      auto opening = open(x, url, resolver, tlsContext, keepConnection ? pool->sessionOf(key) : nullptr);
      if (request.connectTimeout) {
        auto bounded = qm::timeout(opening, *request.connectTimeout);
        bool timedOut = false;
        try {
          co_await bounded;
        } catch (const TimeoutError&) {
          timedOut = true;
        }
        if (timedOut) {
          // Ends the lookup, connect or handshake still under way.
          x->close();
          throw TimeoutError("HTTP connection timed out, uri = " + describe(url), *request.connectTimeout);
        }
      } else {
        co_await opening;
      }
    }
    x->opened = true;
    inFlight->x = x;
    std::exception_ptr failure;
    try {
      auto talking = talk(x, url, request, limit, keepConnection);
      co_return co_await talking;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!x->reused || x->answerStarted || x->closed) std::rethrow_exception(failure);
    x->close();
    if (x->requestStarted && !isIdempotent(request.method)) {
      throw HttpError(HttpError::Kind::unanswered,
                      "Connection closed after the request was sent, before any answer; the request may have been "
                      "delivered, uri = " + describe(url));
    }
    fresh = true;
  }
}

}  // namespace

// ---- HttpClient ----

HttpClient::HttpClient(HttpClientOptions options)
    : options_(std::move(options)), pool_(std::make_shared<IdleConnections>()) {}
HttpClient::~HttpClient() { pool_->closeAll(); }

void HttpClient::close() {
  closed_ = true;
  pool_->closeAll();
}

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
  auto inFlight = std::make_shared<InFlight>();
  auto pool = pool_;
  const std::string key = IdleConnections::keyOf(loop, *url);
  auto attempt = perform(inFlight, pool, key, *url, std::move(request), limit, options_.keepConnections,
                         options_.resolver, options_.tls);
  auto timed = qm::timeout(attempt, limitTime);
  std::optional<Answer> answer;
  std::exception_ptr failure;
  try {
    answer = co_await timed;
  } catch (const TimeoutError&) {
    // The attempt's own time-out (its connection's, or its answer's) stays
    // as it is; the whole request's says whether the server was reached.
    const std::string what = "HTTP request timed out, uri = " + describe(*url);
    if (attempt.isCompleted()) {
      failure = std::current_exception();
    } else if (inFlight->x && inFlight->x->opened) {
      failure = std::make_exception_ptr(AnswerTimeoutError(what, limitTime));
    } else {
      failure = std::make_exception_ptr(TimeoutError(what, limitTime));
    }
  } catch (...) {
    failure = std::current_exception();
  }
  // Whatever ended the request, its socket goes now unless the answer came
  // whole on a connection the server keeps open (a timed-out attempt finds
  // it closed and ends too).
  if (inFlight->x) {
    if (answer && answer->reusable && !inFlight->x->closed) {
      pool->put(key, std::move(inFlight->x), pool);
    } else {
      inFlight->x->close();
    }
  }
  work.release();
  if (failure) std::rethrow_exception(failure);
  co_return std::move(answer->response);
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
