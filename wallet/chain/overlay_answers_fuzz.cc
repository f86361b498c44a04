// The overlay client's lookups and submissions against four hosts whose
// every answer the input scripts: h0.example, the SLAP tracker the client
// is built with, and h1 to h3, which answers may advertise. Each host
// answers its requests in turn from a list of its own: output lists (SHIP
// and SLAP advertisements naming any of the hosts, a plain host, one that
// does not resolve or a domain that is not UTF-8, for any topic or service,
// in atomic or plain packages, written as byte lists that may be broken, at
// output indexes that may be out of range or not integers), submit answers
// (admittances per topic whose lists are of any kind), raw bodies, other
// statuses, or a connection closed without an answer. One or two
// operations per input: lookup, submit, hostsFor or hostsInterestedIn.
//
// A model of the client's rules, given the same lists, says what each
// operation gives: which hosts it asks, in which rounds, what each answer
// counts as, how outputs join (each txid and output index once, in host
// order), which host list is cached, and each failure's text. The client
// gives exactly that, asks each host exactly as often, and fails only with
// OverlayException.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_set>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>

#include "platform/async/event_loop.h"
#include "platform/net/asio_support.h"
#include "platform/net/tls.h"
#include "platform/net/tls_support.h"
#include "platform/log/errors.h"
#include "platform/net/net_errors.h"
#include "platform/net/resolver.h"
#include "platform/net/url.h"
#include "platform/value/json.h"
#include "testing/fake_overlay_host.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_support.h"
#include "testing/test_certificates.h"
#include "wallet/chain/overlay_client.h"

namespace {

using namespace qm;
using namespace qm::wallet;
using qm::testing::FakeOverlayHost;
namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using boost::system::error_code;
using tcp = asio::ip::tcp;

constexpr std::size_t kHosts = 4;
constexpr const char* kServices[] = {"ls_slap", "ls_ship", "ls_a", "ls_b"};
constexpr const char* kTopics[] = {"tm_a", "tm_b", "tm_c"};

// The four names, and nothing else: a name no table holds fails at once,
// and no host of an answer is ever dialled outside the machine.
class HostResolver final : public net::Resolver {
 public:
  Future<std::vector<std::string>> resolve(std::string host) override {
    if (host.size() == 10 && host.starts_with('h') && host[1] >= '0' && host[1] < static_cast<char>('0' + kHosts) &&
        host.ends_with(".example")) {
      return makeReadyFuture(std::vector<std::string>{"127.0.0.1"});
    }
    return makeFailedFuture<std::vector<std::string>>(std::make_exception_ptr(
        net::SocketError(net::SocketError::Kind::hostLookup, "Failed host lookup: " + host)));
  }
};

struct Answer {
  int status = 200;
  std::string body;
  bool close = false;
};

struct World;
World& world();

// The hosts' server: one listener on 127.0.0.1 for the four names, TLS with
// the tests' certificate for them, persistent connections, each answer
// written whole and at once (no delay on small writes: an answer must not
// wait for the client's acknowledgement of the session tickets before it).
struct Conn : std::enable_shared_from_this<Conn> {
  explicit Conn(EventLoop& l) : loop(&l), socket(ioContext(l)) {}
  EventLoop* loop;
  tcp::socket socket;
  std::unique_ptr<ssl::stream<tcp::socket>> tls;
  boost::beast::flat_buffer buffer;
  std::optional<http::request_parser<http::string_body>> parser;
  std::string out;
  bool open = true;
  void close() {
    if (!open) return;
    open = false;
    ioDispatch(*loop, [self = shared_from_this()] {
      error_code ignored;
      tcp::socket& lowest = self->tls ? self->tls->next_layer() : self->socket;
      lowest.shutdown(tcp::socket::shutdown_both, ignored);
      lowest.close(ignored);
    });
  }
};

struct Listener {
  explicit Listener(EventLoop& l) : loop(&l), acceptor(ioContext(l)) {}
  EventLoop* loop;
  tcp::acceptor acceptor;
  std::shared_ptr<net::TlsContext> tls =
      qm::testing::testServerTlsFor({"h0.example", "h1.example", "h2.example", "h3.example"});
  std::uint16_t port = 0;
};

// The answer to one request, from the current input's list of its host.
std::optional<Answer> answerFor(const std::string& hostHeader);

Future<void> serveConnection(std::shared_ptr<Listener> l, std::shared_ptr<Conn> c) {
  auto startHandshake = [l, c](auto handler) {
    c->tls = std::make_unique<ssl::stream<tcp::socket>>(std::move(c->socket), l->tls->impl().context);
    c->tls->async_handshake(ssl::stream_base::server, std::move(handler));
  };
  Future<net::IoResult> shaking = net::ioOp(*l->loop, "FuzzHosts.handshake", c, startHandshake);
  if ((co_await shaking).ec) {
    c->close();
    co_return;
  }
  while (c->open) {
    c->parser.emplace();
    c->parser->body_limit(1 << 20);
    auto startRead = [c](auto handler) { http::async_read(*c->tls, c->buffer, *c->parser, std::move(handler)); };
    Future<net::IoResult> reading = net::ioOp(*l->loop, "FuzzHosts.read", c, startRead);
    if ((co_await reading).ec) break;
    const auto& request = c->parser->get();
    const std::optional<Answer> a = answerFor(std::string(request[http::field::host]));
    if (!a || a->close) break;
    c->out = "HTTP/1.1 " + std::to_string(a->status) + " Answer\r\nContent-Type: application/json\r\nContent-Length: " +
             std::to_string(a->body.size()) + "\r\n\r\n" + a->body;
    auto startWrite = [c](auto handler) { asio::async_write(*c->tls, asio::buffer(c->out), std::move(handler)); };
    Future<net::IoResult> writing = net::ioOp(*l->loop, "FuzzHosts.write", c, startWrite);
    if ((co_await writing).ec) break;
  }
  c->close();
}

Future<void> acceptHosts(std::shared_ptr<Listener> l) {
  while (true) {
    auto c = std::make_shared<Conn>(*l->loop);
    auto startAccept = [l, c](auto handler) {
      l->acceptor.async_accept(c->socket, [c, handler = std::move(handler)](const error_code& ec) mutable {
        error_code ignored;
        if (!ec) c->socket.set_option(tcp::no_delay(true), ignored);
        handler(ec);
      });
    };
    Future<net::IoResult> accepting = net::ioOp(*l->loop, "FuzzHosts.accept", l, startAccept);
    if ((co_await accepting).ec) continue;
    ignore(serveConnection(l, c));
  }
}

struct World {
  World() {
    listener = std::make_shared<Listener>(*loop);
    listener->port = ioCall(*loop, [l = listener] {
      tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), 0);
      l->acceptor.open(endpoint.protocol());
      l->acceptor.bind(endpoint);
      l->acceptor.listen();
      return l->acceptor.local_endpoint().port();
    });
    ignore(acceptHosts(listener));
    for (std::size_t i = 0; i < kHosts; ++i) {
      domains.push_back("https://h" + std::to_string(i) + ".example:" + std::to_string(listener->port));
    }
    OverlayClientOptions options;
    options.slapTrackers = {domains[0]};
    options.testTrust = qm::testing::testClientTls();
    options.testResolver = std::make_shared<HostResolver>();
    client = std::make_unique<OverlayClient>(std::move(options));
  }

  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  std::shared_ptr<Listener> listener;
  std::vector<std::string> domains;
  std::unique_ptr<OverlayClient> client;
  // The current input's answers and the requests served, per host.
  std::deque<Answer> answers[kHosts];
  std::size_t served[kHosts] = {};
};

std::optional<Answer> answerFor(const std::string& name) {
  World& w = world();
  std::size_t host = kHosts;
  for (std::size_t i = 0; i < kHosts; ++i) {
    if (name.starts_with("h" + std::to_string(i) + ".example")) host = i;
  }
  if (host == kHosts) return Answer{421, "", false};
  ++w.served[host];
  if (w.answers[host].empty()) return Answer{503, "no answer left", false};
  Answer a = w.answers[host].front();
  w.answers[host].pop_front();
  return a;
}

World& world() {
  static World* w = new World;
  return *w;
}

// ---- the script's answers ----

std::string byteList(const bsv::Bytes& bytes) {
  std::string out = "[";
  for (std::size_t i = 0; i < bytes.size(); ++i) out += (i ? "," : "") + std::to_string(bytes[i]);
  return out + "]";
}

std::string domainOf(qm::testing::FuzzReader& in) {
  const World& w = world();
  switch (in.choice(8)) {
    case 0: return "http://h1.example:" + std::to_string(w.listener->port);
    case 1: return "https://h9.example:" + std::to_string(w.listener->port);
    case 2: return w.domains[1] + "\xff";  // not UTF-8
    case 3: {
      // Letters of the input only: never a host that could resolve.
      std::string name;
      for (char c : in.text(12)) name.push_back(static_cast<char>('a' + static_cast<unsigned char>(c) % 26));
      return "https://" + name + ".invalid";
    }
    default: return w.domains[in.choice(kHosts)];
  }
}

std::string outputElement(qm::testing::FuzzReader& in) {
  static constexpr const char* kProtocols[] = {"SLAP", "SHIP", "SLAP", "SHIP", "slap", "XYZ"};
  static constexpr const char* kNamed[] = {"ls_ship", "ls_a", "ls_b", "tm_a", "tm_b", "tm_c", "ls_slap"};
  const std::uint32_t salt = in.choice(4);
  qm::testing::OverlayHostOutput o;
  switch (in.choice(6)) {
    case 0: {
      // A token that is no advertisement, with one or two outputs.
      const std::size_t outputs = 1 + in.choice(2);
      std::vector<bsv::Script> scripts(outputs, FakeOverlayHost::tokenScript({"data"}));
      o.beef = FakeOverlayHost::package(FakeOverlayHost::transactionWith(scripts, salt), in.choice(2) == 0);
      o.outputIndex = static_cast<std::int64_t>(in.choice(3));
      break;
    }
    case 1: {
      // Three fields only.
      const bsv::Script script = FakeOverlayHost::tokenScript({"SLAP", "key", domainOf(in)});
      o.beef = FakeOverlayHost::package(FakeOverlayHost::transactionWith({script}, salt));
      break;
    }
    default: {
      const std::string protocol = kProtocols[in.choice(6)];
      const std::string domain = domainOf(in);
      const std::string named = kNamed[in.choice(7)];
      const bsv::Script script = FakeOverlayHost::advertisement(protocol, domain, named);
      o.beef = FakeOverlayHost::package(FakeOverlayHost::transactionWith({script}, salt), in.choice(4) != 0);
      break;
    }
  }
  std::string beef = byteList(o.beef);
  std::string index = std::to_string(o.outputIndex);
  switch (in.choice(12)) {
    case 0: beef = "[" + std::to_string(256 + in.choice(10)) + "," + beef.substr(1); break;
    case 1: beef = "[-1," + beef.substr(1); break;
    case 2: beef = "[1.5," + beef.substr(1); break;
    case 3: beef = byteList(bsv::Bytes(o.beef.begin(), o.beef.begin() + in.u16() % (o.beef.size() + 1))); break;
    case 4: beef = "\"" + std::string(10, 'a') + "\""; break;
    case 5: index = "-1"; break;
    case 6: index = std::to_string(o.outputIndex) + ".9"; break;
    case 7: index = "9223372036854775808.0"; break;
    case 8: index = "\"0\""; break;
    default: break;
  }
  return "{\"beef\":" + beef + ",\"outputIndex\":" + index + "}";
}

std::string integers(qm::testing::FuzzReader& in) {
  switch (in.choice(8)) {
    case 0: return "null";
    case 1: return "\"not a list\"";
    case 2: return "[1.5,2]";
    case 3: return "[1e300]";
    case 4: return "[\"0\"]";
    case 5: return "[]";
    default: {
      std::string out = "[";
      for (std::size_t n = in.choice(3); n > 0; --n) out += std::to_string(in.choice(4)) + (n > 1 ? "," : "");
      return out + "]";
    }
  }
}

Answer answerOf(qm::testing::FuzzReader& in) {
  Answer a;
  switch (in.choice(10)) {
    case 0: a.body = in.text(200); break;
    case 1:
      a.status = in.choice(2) == 0 ? 404 : 500;
      a.body = in.text(40);
      break;
    case 2: a.close = true; break;
    case 3:
    case 4: {
      // A submit answer.
      std::string body = "{";
      for (std::size_t n = in.choice(3); n > 0; --n) {
        const std::string topic = kTopics[in.choice(3)];
        if (in.choice(6) == 0) {
          body += "\"" + topic + "\":7";
        } else {
          const std::string admit = integers(in);
          const std::string retain = integers(in);
          body += "\"" + topic + "\":{\"outputsToAdmit\":" + admit + ",\"coinsToRetain\":" + retain;
          if (in.choice(2) == 0) body += ",\"coinsRemoved\":" + std::string(in.choice(2) == 0 ? "[\"x.0\",1]" : "{}");
          body += "}";
        }
        if (n > 1) body += ",";
      }
      a.body = in.choice(8) == 0 ? "[]" : body + "}";
      break;
    }
    default: {
      std::string body = in.choice(10) == 0 ? "{\"type\":\"other\",\"outputs\":[" : "{\"type\":\"output-list\",\"outputs\":[";
      for (std::size_t n = in.choice(4); n > 0; --n) body += outputElement(in) + (n > 1 ? "," : "");
      a.body = body + "]}";
      break;
    }
  }
  return a;
}

// ---- the model ----

bool isHttps(const std::string& domain) {
  const std::optional<net::Url> url = net::Url::tryParse(domain);
  return url && url->isHttps();
}

struct Model {
  std::deque<Answer> answers[kHosts];
  std::size_t asked[kHosts] = {};
  std::map<std::string, std::vector<std::string>> cache;

  std::optional<std::size_t> hostOf(const std::string& domain) const {
    const World& w = world();
    for (std::size_t i = 0; i < kHosts; ++i) {
      if (domain == w.domains[i]) return i;
    }
    return std::nullopt;
  }

  // The next answer of the host, as the client receives it; none for a
  // host that does not resolve.
  std::optional<Answer> ask(const std::string& domain) {
    const std::optional<std::size_t> host = hostOf(domain);
    if (!host) return std::nullopt;
    ++asked[*host];
    if (answers[*host].empty()) return Answer{503, "no answer left", false};
    Answer a = answers[*host].front();
    answers[*host].pop_front();
    return a;
  }

  std::vector<LookupOutput> lookup(const std::string& service) {
    const std::vector<std::string> hosts = hostsFor(service);
    if (hosts.empty()) throw OverlayException("No overlay host runs the lookup service " + service);
    bool anyAnswered = false;
    std::vector<LookupOutput> out;
    std::unordered_set<std::string> seen;
    for (const std::string& host : hosts) {
      const std::optional<Answer> a = ask(host);
      if (!a || a->close || a->status != 200) continue;
      std::vector<LookupOutput> outputs;
      try {
        outputs = parseOutputList(jsonDecode(a->body));
      } catch (const std::exception&) {
        continue;
      }
      anyAnswered = true;
      for (LookupOutput& o : outputs) {
        if (seen.insert(o.txid() + "." + std::to_string(o.outputIndex)).second) out.push_back(std::move(o));
      }
    }
    if (!anyAnswered) throw OverlayException("No overlay host answered the lookup service " + service);
    return out;
  }

  std::vector<std::string> advertised(const std::vector<LookupOutput>& outputs, const std::string& protocol,
                                      const std::string& named) const {
    std::vector<std::string> hosts;
    std::set<std::string> seen;
    for (const LookupOutput& o : outputs) {
      const auto token = OverlayAdminToken::decode(o.output().lockingScript, pushDropTokenFields);
      if (token && token->protocol == protocol && token->topicOrService == named &&
          isHttps(token->domain) && seen.insert(token->domain).second) {
        hosts.push_back(token->domain);
      }
    }
    return hosts;
  }

  std::vector<std::string> hostsFor(const std::string& service) {
    if (service == "ls_slap") return {world().domains[0]};
    if (auto cached = cache.find(service); cached != cache.end()) return cached->second;
    std::vector<std::string> hosts = advertised(lookup("ls_slap"), "SLAP", service);
    cache[service] = hosts;
    return hosts;
  }

  std::vector<std::string> hostsInterestedIn(const std::string& topic) {
    return advertised(lookup("ls_ship"), "SHIP", topic);
  }

  // The admittances and the hosts that failed; the failure's text for an
  // answer of another status.
  SubmitResult submit(const std::vector<std::string>& topics) {
    std::vector<std::string> hosts;
    std::set<std::string> seen;
    for (const std::string& topic : topics) {
      for (const std::string& host : hostsInterestedIn(topic)) {
        if (seen.insert(host).second) hosts.push_back(host);
      }
    }
    if (hosts.empty()) {
      std::string joined;
      for (std::size_t i = 0; i < topics.size(); ++i) joined += (i ? ", " : "") + topics[i];
      throw OverlayException("No overlay host takes transactions for " + joined);
    }
    SubmitResult out;
    for (const std::string& host : hosts) {
      const std::optional<Answer> a = ask(host);
      if (!a || a->close) {
        out.errors.emplace_back(host, "");
        continue;
      }
      if (a->status != 200) {
        out.errors.emplace_back(host, "HTTP " + std::to_string(a->status) + ": " + a->body);
        continue;
      }
      try {
        const Value answer = jsonDecode(a->body);
        if (!answer.isMap()) throw FormatError("not a map");
        std::map<std::string, TopicAdmittance> admitted;
        for (const auto& [topic, entry] : answer.asMap()) {
          if (entry.isMap()) admitted[topic] = TopicAdmittance::fromJson(entry);
        }
        out.admitted[host] = std::move(admitted);
      } catch (const std::exception&) {
        out.errors.emplace_back(host, "");
      }
    }
    return out;
  }
};

std::vector<std::string> idsOf(const std::vector<LookupOutput>& outputs) {
  std::vector<std::string> out;
  for (const LookupOutput& o : outputs) {
    QM_FUZZ_CHECK(o.outputIndex >= 0 && static_cast<std::size_t>(o.outputIndex) < o.transaction.outputs.size());
    out.push_back(o.txid() + "." + std::to_string(o.outputIndex));
  }
  return out;
}

bool sameAdmittance(const TopicAdmittance& a, const TopicAdmittance& b) {
  return a.outputsToAdmit == b.outputsToAdmit && a.coinsToRetain == b.coinsToRetain && a.coinsRemoved == b.coinsRemoved;
}

// Runs one operation on the client and on the model and compares them.
void operation(qm::testing::FuzzReader& in, Model& model) {
  World& w = world();
  const std::size_t op = in.choice(4);
  const std::string service = kServices[in.choice(4)];
  std::vector<std::string> topics;
  for (std::size_t n = 1 + in.choice(2); n > 0; --n) topics.emplace_back(kTopics[in.choice(3)]);

  std::optional<std::string> expectedFailure;
  auto failureOf = [](const auto& f) -> std::optional<std::string> {
    try {
      f();
    } catch (const OverlayException& e) {
      return e.toString();
    }
    return std::nullopt;
  };
  auto realFailure = [&w](auto future) -> std::optional<std::string> {
    try {
      w.loop->runUntilComplete(future);
    } catch (const OverlayException& e) {
      return e.toString();
    }
    return std::nullopt;
  };

  switch (op) {
    case 0: {
      std::vector<LookupOutput> expected;
      expectedFailure = failureOf([&] { expected = model.lookup(service); });
      Future<std::vector<LookupOutput>> asking = w.client->lookup(service, Value::map({{"q", Value(service)}}));
      QM_FUZZ_CHECK(realFailure(asking) == expectedFailure);
      if (!expectedFailure) QM_FUZZ_CHECK(idsOf(asking.get()) == idsOf(expected));
      break;
    }
    case 1: {
      SubmitResult expected;
      expectedFailure = failureOf([&] { expected = model.submit(topics); });
      Future<SubmitResult> sending = w.client->submit(FakeOverlayHost::package(FakeOverlayHost::transactionWith(
                                                          {FakeOverlayHost::tokenScript({"data"})}, 9)),
                                                      topics);
      QM_FUZZ_CHECK(realFailure(sending) == expectedFailure);
      if (expectedFailure) break;
      const SubmitResult& got = sending.get();
      QM_FUZZ_CHECK(got.admitted.size() == expected.admitted.size());
      for (const auto& [host, admitted] : expected.admitted) {
        const auto found = got.admitted.find(host);
        QM_FUZZ_CHECK(found != got.admitted.end());
        QM_FUZZ_CHECK(found->second.size() == admitted.size());
        for (const auto& [topic, a] : admitted) {
          QM_FUZZ_CHECK(found->second.count(topic) == 1 && sameAdmittance(found->second.at(topic), a));
        }
      }
      // The failures in the order they happened: the hosts are asked at
      // once, so compared as sets, each with its text where it is known.
      QM_FUZZ_CHECK(got.errors.size() == expected.errors.size());
      for (const auto& [host, text] : expected.errors) {
        bool found = false;
        for (const auto& [gotHost, gotText] : got.errors) {
          found = found || (gotHost == host && (text.empty() || gotText == text));
        }
        QM_FUZZ_CHECK(found);
        QM_FUZZ_CHECK(got.admitted.count(host) == 0);
      }
      for (const std::string& topic : topics) {
        bool acknowledged = false;
        for (const auto& [host, admitted] : expected.admitted) {
          const auto t = admitted.find(topic);
          acknowledged = acknowledged || (t != admitted.end() && t->second.acknowledged());
        }
        QM_FUZZ_CHECK(got.acknowledgedIn(topic) == acknowledged);
      }
      break;
    }
    case 2: {
      std::vector<std::string> expected;
      expectedFailure = failureOf([&] { expected = model.hostsFor(service); });
      Future<std::vector<std::string>> finding = w.client->hostsFor(service);
      QM_FUZZ_CHECK(realFailure(finding) == expectedFailure);
      if (!expectedFailure) QM_FUZZ_CHECK(finding.get() == expected);
      break;
    }
    default: {
      std::vector<std::string> expected;
      expectedFailure = failureOf([&] { expected = model.hostsInterestedIn(topics.front()); });
      Future<std::vector<std::string>> finding = w.client->hostsInterestedIn(topics.front());
      QM_FUZZ_CHECK(realFailure(finding) == expectedFailure);
      if (!expectedFailure) QM_FUZZ_CHECK(finding.get() == expected);
      break;
    }
  }
  // Each host was asked as often as the rules say.
  for (std::size_t i = 0; i < kHosts; ++i) QM_FUZZ_CHECK(w.served[i] == model.asked[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::testing::fuzzQuietLogs();
  if (size > 1 << 14) return 0;
  World& w = world();
  qm::testing::FuzzReader in(data, size);
  // Past the client's host cache of the input before.
  w.loop->advance(OverlayClient::kHostCacheLifetime + Duration::seconds(1));

  Model model;
  for (std::size_t host = 0; host < kHosts; ++host) {
    w.answers[host].clear();
    w.served[host] = 0;
    for (std::size_t n = in.choice(4); n > 0; --n) w.answers[host].push_back(answerOf(in));
    model.answers[host] = w.answers[host];
  }
  for (std::size_t n = 1 + in.choice(2); n > 0; --n) operation(in, model);
  w.loop->runUntilIdle();
  return 0;
}
