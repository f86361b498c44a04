// One guarded HTTPS fetch per input, every outside answer scripted: the
// name server's (addresses of any kind, each allowed or refused by the
// caller's check; a failure; no answer), and the server's on 127.0.0.1
// (TLS with the test certificate for "site.example", raw bytes instead of
// TLS, or silence; then an answer, raw or built of a status line, a
// Content-Length right or wrong or missing, chunks, a body, written in the
// pieces the script cuts; then a TLS close, a bare close of the socket, or
// nothing more). The request asks for the name, for 127.0.0.1 itself, or
// for a name the certificate does not carry, with a body limit and a header
// of the script's.
//
// The fetch ends within its whole time limit, in the outcome each stage
// gives in turn: the look-up's failure or time-out; SocketError for no
// address, an address that is not one or that the check refuses (and then
// no connection at all), or no address that connects; TlsError or a
// time-out for a server that does not speak TLS or names another host;
// ArgumentError for a header with a line break; then what the answer's
// bytes read as when Beast's parser is given them whole: the status (and
// for 200 the body, within the limit), or HttpError cut short, malformed
// or too large, or a time-out when the server stops sending before the
// answer is whole (a broken status line sent in pieces may instead wait
// for the rest of the head, as Beast reads a head in pieces).

#include <algorithm>
#include <cstdio>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/async/event_loop.h"
#include "platform/net/asio_support.h"
#include "platform/net/guarded_get.h"
#include "platform/net/net_errors.h"
#include "platform/net/tls.h"
#include "platform/net/tls_support.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_support.h"
#include "testing/test_certificates.h"

namespace {

using namespace qm;
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

constexpr Duration kStep = Duration::seconds(5);
constexpr Duration kTotal = Duration::seconds(10);

// ---- the server ----

struct Script {
  enum class Speak { tls, raw, silent } speak = Speak::tls;
  std::string answer;
  std::vector<std::size_t> cuts;  // ascending, inside the answer
  enum class End { tlsClose, bareClose, stall } end = End::tlsClose;
};

struct Conn : std::enable_shared_from_this<Conn> {
  explicit Conn(EventLoop& l) : loop(&l), socket(ioContext(l)) {}
  EventLoop* loop;
  tcp::socket socket;
  std::unique_ptr<ssl::stream<tcp::socket>> tls;
  std::string request;
  bool open = true;
  tcp::socket& lowest() { return tls ? tls->next_layer() : socket; }
  void close() {
    if (!open) return;
    open = false;
    ioDispatch(*loop, [self = shared_from_this()] {
      error_code ignored;
      self->lowest().shutdown(tcp::socket::shutdown_both, ignored);
      self->lowest().close(ignored);
    });
  }
};

struct Server {
  explicit Server(EventLoop& l) : loop(&l), acceptor(ioContext(l)) {}
  EventLoop* loop;
  tcp::acceptor acceptor;
  std::shared_ptr<net::TlsContext> tls = qm::testing::testServerTlsFor({"site.example"});
  std::uint16_t port = 0;
  // The current input's script; a connection of an earlier input sees
  // another one and leaves the counts alone.
  std::shared_ptr<const Script> script;
  std::size_t accepted = 0;
  bool stalled = false;
  std::string lastRequest;
  std::vector<std::shared_ptr<Conn>> conns;
};

Future<net::IoResult> writeAll(std::shared_ptr<Conn> c, std::string bytes) {
  auto text = std::make_shared<std::string>(std::move(bytes));
  auto start = [c, text](auto handler) {
    if (c->tls) {
      asio::async_write(*c->tls, asio::buffer(*text), std::move(handler));
    } else {
      asio::async_write(c->socket, asio::buffer(*text), std::move(handler));
    }
  };
  return net::ioOp(*c->loop, "FuzzServer.write", c, start);
}

Future<void> serve(std::shared_ptr<Server> s, std::shared_ptr<Conn> c, std::shared_ptr<const Script> script) {
  if (script->speak == Script::Speak::silent) {
    s->stalled = true;
    co_return;
  }
  if (script->speak == Script::Speak::tls) {
    auto startHandshake = [s, c](auto handler) {
      c->tls = std::make_unique<ssl::stream<tcp::socket>>(std::move(c->socket), s->tls->impl().context);
      c->tls->async_handshake(ssl::stream_base::server, std::move(handler));
    };
    Future<net::IoResult> shaking = net::ioOp(*s->loop, "FuzzServer.handshake", c, startHandshake);
    const net::IoResult shook = co_await shaking;
    if (shook.ec || s->script != script) {
      c->close();
      co_return;
    }
    auto startRead = [c](auto handler) {
      asio::async_read_until(*c->tls, asio::dynamic_buffer(c->request), "\r\n\r\n", std::move(handler));
    };
    Future<net::IoResult> reading = net::ioOp(*s->loop, "FuzzServer.read", c, startRead);
    const net::IoResult read = co_await reading;
    if (read.ec || s->script != script) {
      c->close();
      co_return;
    }
    s->lastRequest = c->request;
  }
  std::size_t from = 0;
  std::vector<std::size_t> ends = script->cuts;
  ends.push_back(script->answer.size());
  for (const std::size_t to : ends) {
    if (to <= from) continue;
    Future<net::IoResult> writing = writeAll(c, script->answer.substr(from, to - from));
    const net::IoResult wrote = co_await writing;
    from = to;
    if (wrote.ec || s->script != script) {
      c->close();
      co_return;
    }
  }
  switch (script->end) {
    case Script::End::stall:
      if (s->script == script) s->stalled = true;
      break;
    case Script::End::tlsClose:
      if (c->tls) {
        // close_notify; the fetch closes its side once it has what it needs.
        auto startShutdown = [c](auto handler) { c->tls->async_shutdown(std::move(handler)); };
        Future<net::IoResult> closing = net::ioOp(*s->loop, "FuzzServer.shutdown", c, startShutdown);
        co_await closing;
      }
      c->close();
      break;
    case Script::End::bareClose: c->close(); break;
  }
}

Future<void> acceptLoop(std::shared_ptr<Server> s) {
  while (true) {
    auto c = std::make_shared<Conn>(*s->loop);
    auto startAccept = [s, c](auto handler) {
      s->acceptor.async_accept(c->socket, [c, handler = std::move(handler)](const error_code& ec) mutable {
        // Each piece of the answer leaves as it is written: a small write
        // kept back for the acknowledgement of the one before would reach
        // the fetch only after the virtual clock has moved on.
        error_code ignored;
        if (!ec) c->socket.set_option(tcp::no_delay(true), ignored);
        handler(ec);
      });
    };
    Future<net::IoResult> accepting = net::ioOp(*s->loop, "FuzzServer.accept", s, startAccept);
    const net::IoResult accepted = co_await accepting;
    if (accepted.ec) continue;
    ++s->accepted;
    s->conns.push_back(c);
    if (s->script) {
      ignore(serve(s, c, s->script));
    } else {
      c->close();
    }
  }
}

// ---- the name server ----

class ScriptResolver final : public net::Resolver {
 public:
  enum class Mode { answer, fail, never } mode = Mode::answer;
  std::vector<std::string> names;
  bool pending = false;
  std::vector<Completer<std::vector<std::string>>> held;

  Future<std::vector<std::string>> resolve(std::string host) override {
    if (mode == Mode::fail) {
      return makeFailedFuture<std::vector<std::string>>(std::make_exception_ptr(
          net::SocketError(net::SocketError::Kind::hostLookup, "Failed host lookup: " + host)));
    }
    if (mode == Mode::never) {
      pending = true;
      held.emplace_back();
      return held.back().future();
    }
    return makeReadyFuture(names);
  }
};

struct World {
  World() {
    server = std::make_shared<Server>(*loop);
    server->port = ioCall(*loop, [s = server] {
      tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
      s->acceptor.open(endpoint.protocol());
      s->acceptor.bind(endpoint);
      s->acceptor.listen();
      return s->acceptor.local_endpoint().port();
    });
    ignore(acceptLoop(server));
  }
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<Server> server;
  std::shared_ptr<net::TlsContext> trust = qm::testing::testClientTls();
};

World& world() {
  static World* w = new World;
  return *w;
}

// ---- what the fetch must give ----

enum class Kind { response, socket, tls, cutShort, malformed, tooLarge, timeout, argument };

struct Outcome {
  Kind kind = Kind::response;
  int status = 0;
  std::string body;
};

// What the answer's bytes give, read by Beast's parser whole, as the fetch
// reads them: the status, and for 200 a body within the limit.
std::vector<Kind> answerOutcome(const Script& script, std::size_t maxBody, Outcome& response) {
  http::response_parser<http::string_body> p;
  p.body_limit(std::numeric_limits<std::uint64_t>::max());
  p.eager(true);
  std::string_view rest(script.answer);
  error_code ec;
  // The end of what the server sends: after a TLS close a message that
  // runs to the end of the connection is whole.
  auto atEnd = [&]() -> std::vector<Kind> {
    if (script.end == Script::End::stall) return {Kind::timeout};
    if (script.end == Script::End::tlsClose && p.got_some()) {
      error_code eof;
      p.put_eof(eof);
      if (!eof && p.is_done() && p.is_header_done()) {
        if (p.get().result_int() != 200) {
          response = Outcome{Kind::response, static_cast<int>(p.get().result_int()), ""};
          return {Kind::response};
        }
        if (p.get().body().size() > maxBody) return {Kind::tooLarge};
        response = Outcome{Kind::response, 200, p.get().body()};
        return {Kind::response};
      }
    }
    return {Kind::cutShort};
  };
  // The fetch reads the head, stops there for another status, judges the
  // declared length, then reads the body a piece at a time and judges its
  // size after each: the same order, over bytes given whole.
  while (true) {
    if (rest.empty()) return atEnd();
    const std::size_t n = p.put(asio::buffer(rest.data(), rest.size()), ec);
    rest.remove_prefix(n);
    if (p.is_header_done()) {
      const int status = static_cast<int>(p.get().result_int());
      if (status != 200) {
        response = Outcome{Kind::response, status, ""};
        return {Kind::response};
      }
      if (const auto length = p.content_length(); length && *length > maxBody) return {Kind::tooLarge};
      if (p.get().body().size() > maxBody) return {Kind::tooLarge};
    }
    if (ec == http::error::need_more) {
      ec = {};
      // Everything the server sent is given: the parser waits for more.
      return atEnd();
    }
    if (ec) {
      // Beast reads a head it was given in pieces only once the whole head
      // is there (or its limit reached): a broken status line the parser
      // sees at once in one piece can wait, in pieces, for bytes that never
      // come.
      if (!p.is_header_done() && !script.cuts.empty()) {
        return {Kind::malformed, script.end == Script::End::stall ? Kind::timeout : Kind::cutShort};
      }
      return {Kind::malformed};
    }
    if (p.is_done()) {
      response = Outcome{Kind::response, 200, p.get().body()};
      return {Kind::response};
    }
  }
}

Kind kindOf(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const net::SocketError&) {
    return Kind::socket;
  } catch (const net::TlsError&) {
    return Kind::tls;
  } catch (const net::HttpError& e) {
    switch (e.kind()) {
      case net::HttpError::Kind::cutShort: return Kind::cutShort;
      case net::HttpError::Kind::malformed: return Kind::malformed;
      case net::HttpError::Kind::bodyTooLarge: return Kind::tooLarge;
      case net::HttpError::Kind::unanswered: break;
    }
  } catch (const TimeoutError&) {
    return Kind::timeout;
  } catch (const ArgumentError&) {
    return Kind::argument;
  } catch (...) {
  }
  QM_FUZZ_CHECK(false && "an error of another kind");
  return Kind::argument;
}

// ---- the script ----

// Loopback addresses only: nothing else is ever dialled. The mapped IPv6
// form is shown to the check as 16 bytes and refused when dialled, however
// the machine does IPv6.
constexpr std::string_view kNames[] = {"127.0.0.1", "127.0.0.2",      "::1",       "::ffff:127.0.0.2",
                                       "0.0.0.0",   "not an address", "256.0.0.1", ""};

// Whether a connection to the address reaches the server.
bool reachesServer(std::string_view name) { return name == "127.0.0.1" || name == "0.0.0.0"; }

bool isAddress(std::string_view name) { return name != "not an address" && name != "256.0.0.1" && !name.empty(); }

std::string builtAnswer(qm::testing::FuzzReader& in) {
  switch (in.choice(4)) {
    case 0: return in.text(3000);
    case 1: {
      // Chunks, the last one (and the trailer) there or not.
      std::string out = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
      for (std::size_t n = in.choice(4); n > 0; --n) {
        const std::string data = in.text(300);
        char size[20];
        std::snprintf(size, sizeof size, "%zx", data.size() + (in.choice(8) == 0 ? 1 : 0));
        out += std::string(size) + "\r\n" + data + "\r\n";
      }
      if (in.choice(4) != 0) out += "0\r\n\r\n";
      return out;
    }
    default: {
      static constexpr int kStatuses[] = {200, 200, 200, 404, 301, 204, 100, 500};
      const int status = kStatuses[in.choice(8)];
      const std::string body = in.text(600);
      std::string head = (in.choice(8) == 0 ? "HTTP/1.0 " : "HTTP/1.1 ") + std::to_string(status) + " Status\r\n";
      switch (in.choice(6)) {
        case 0: break;  // no length: the body runs to the end
        case 1: head += "Content-Length: " + std::to_string(body.size() + 1 + in.choice(8)) + "\r\n"; break;
        case 2: head += "Content-Length: " + std::to_string(body.size() / 2) + "\r\n"; break;
        case 3: head += "Content-Length: 99999999999999999999\r\n"; break;
        default: head += "Content-Length: " + std::to_string(body.size()) + "\r\n"; break;
      }
      if (in.choice(4) == 0) head += in.text(60) + "\r\n";
      return head + "\r\n" + body;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::testing::fuzzQuietLogs();
  if (size > 1 << 14) return 0;
  World& w = world();
  EventLoop& loop = *w.loop;
  qm::testing::FuzzReader in(data, size);

  // The request.
  const std::size_t hostChoice = in.choice(8);
  const std::string host = hostChoice == 0 ? "127.0.0.1" : hostChoice == 1 ? "other.example" : "site.example";
  static constexpr std::size_t kLimits[] = {16384, 16384, 16384, 16384, 0, 1, 10, 100};
  const std::size_t maxBody = kLimits[in.choice(8)];
  std::string headerValue;
  const bool withHeader = in.choice(4) == 0;
  if (withHeader) headerValue = in.text(20);

  // The name server.
  auto resolver = std::make_shared<ScriptResolver>();
  const std::size_t lookup = in.choice(16);
  resolver->mode = lookup == 0   ? ScriptResolver::Mode::fail
                   : lookup == 1 ? ScriptResolver::Mode::never
                                 : ScriptResolver::Mode::answer;
  std::vector<bool> allowed;
  const bool checked = in.choice(16) != 0;
  for (std::size_t n = in.choice(5); n > 0; --n) {
    resolver->names.emplace_back(kNames[in.choice(std::size(kNames))]);
    allowed.push_back(in.choice(12) != 0);
  }

  // The server.
  auto script = std::make_shared<Script>();
  const std::size_t speak = in.choice(16);
  script->speak = speak == 0 ? Script::Speak::raw : speak == 1 ? Script::Speak::silent : Script::Speak::tls;
  script->answer = builtAnswer(in);
  for (std::size_t n = in.choice(4); n > 0 && !script->answer.empty(); --n) {
    script->cuts.push_back(in.u16() % script->answer.size());
  }
  std::sort(script->cuts.begin(), script->cuts.end());
  const std::size_t end = in.choice(8);
  script->end = end == 0 ? Script::End::stall : end == 1 ? Script::End::bareClose : Script::End::tlsClose;

  Server& s = *w.server;
  s.script = script;
  s.stalled = false;
  s.lastRequest.clear();
  const std::size_t acceptedBefore = s.accepted;

  net::GuardedGetRequest request;
  request.host = host;
  request.port = s.port;
  request.target = "/f";
  if (withHeader) request.headers.set("X-Fuzz", headerValue);
  request.stepTimeout = kStep;
  request.totalTimeout = kTotal;
  request.maxBodyBytes = maxBody;
  request.resolver = resolver;
  request.tls = w.trust;
  std::vector<std::vector<std::uint8_t>> seen;
  if (checked) {
    request.addressAllowed = [&seen, &allowed](std::span<const std::uint8_t> a) {
      seen.emplace_back(a.begin(), a.end());
      const std::size_t at = seen.size() - 1;
      QM_FUZZ_CHECK(at < allowed.size());
      return allowed[at];
    };
  }

  // What each stage gives.
  std::vector<Kind> expected;
  Outcome response;
  bool connects = false;
  const bool numeric = host == "127.0.0.1";
  if (!numeric && resolver->mode == ScriptResolver::Mode::fail) {
    expected = {Kind::socket};
  } else if (!numeric && resolver->mode == ScriptResolver::Mode::never) {
    expected = {Kind::timeout};
  } else if (!numeric && resolver->names.empty()) {
    expected = {Kind::socket};
  } else {
    bool refused = !checked;
    const std::vector<std::string> names = numeric ? std::vector<std::string>{host} : resolver->names;
    if (numeric) allowed.assign(1, allowed.empty() ? true : allowed.front());
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (!isAddress(names[i]) || !allowed[i]) refused = true;
    }
    if (refused) {
      expected = {Kind::socket};
    } else if (std::none_of(names.begin(), names.end(), [](const std::string& n) { return reachesServer(n); })) {
      expected = {Kind::socket};
    } else {
      connects = true;
      if (script->speak == Script::Speak::silent) {
        expected = {Kind::timeout};
      } else if (script->speak == Script::Speak::raw) {
        expected = {Kind::tls, Kind::timeout};
      } else if (host == "other.example") {
        expected = {Kind::tls};
      } else if (withHeader && headerValue.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        expected = {Kind::argument};
      } else {
        expected = answerOutcome(*script, maxBody, response);
      }
    }
  }

  const Duration start = loop.now();
  Future<net::GuardedGetResponse> fetching = net::guardedGet(std::move(request));
  loop.runUntil([&] { return fetching.isCompleted() || s.stalled || resolver->pending; });
  for (int i = 0; i < 30 && !fetching.isCompleted(); ++i) {
    for (int k = 0; k < 4; ++k) loop.runUntilIdle();
    loop.advance(Duration::milliseconds(500));
  }
  QM_FUZZ_CHECK(fetching.isCompleted());
  QM_FUZZ_CHECK(loop.now() - start <= kTotal + Duration::milliseconds(500));

  Outcome got;
  if (fetching.hasError()) {
    got.kind = kindOf(fetching.error());
  } else {
    const net::GuardedGetResponse& r = fetching.get();
    got = Outcome{Kind::response, r.status, r.body};
  }
  if (std::find(expected.begin(), expected.end(), got.kind) == expected.end()) {
    std::fprintf(stderr, "outcome %d, expected one of:", static_cast<int>(got.kind));
    for (const Kind k : expected) std::fprintf(stderr, " %d", static_cast<int>(k));
    std::fprintf(stderr, " (%s)\n", fetching.hasError() ? errorText(fetching.error()).c_str() : "an answer");
    QM_FUZZ_CHECK(false && "the outcome the stages give");
  }
  if (got.kind == Kind::response) {
    QM_FUZZ_CHECK(got.status == response.status);
    QM_FUZZ_CHECK(got.body == response.body);
    QM_FUZZ_CHECK(got.body.size() <= maxBody);
  }
  // A refused address refuses the fetch before any connection; the fetch
  // connects once at most.
  if (!connects) QM_FUZZ_CHECK(s.accepted == acceptedBefore);
  QM_FUZZ_CHECK(s.accepted <= acceptedBefore + 1);
  // The request went out as asked, to the name asked for.
  if (got.kind == Kind::response && script->speak == Script::Speak::tls) {
    QM_FUZZ_CHECK(s.lastRequest.starts_with("GET /f HTTP/1.1\r\n"));
    QM_FUZZ_CHECK(s.lastRequest.find("\r\nHost: " + host + ":" + std::to_string(s.port) + "\r\n") != std::string::npos);
  }

  // The next input starts afresh.
  s.script = nullptr;
  for (const auto& c : s.conns) c->close();
  s.conns.clear();
  for (int k = 0; k < 4; ++k) loop.runUntilIdle();
  resolver->held.clear();
  return 0;
}
