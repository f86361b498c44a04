// One of our hosts in the test across network address translators, run in
// a network namespace of the test's with `ip netns exec`. It is the host the
// program builds (networkHostOptions: TCP on every interface, the relay
// client on the given relay, hole punching and the AutoNAT client, each at
// the program's own times), a DHT client that bootstraps from the relay,
// and the test's echo and sink protocols. Driven like the reference peers:
// one command per line on standard input, one JSON line per answer.
//
//   qm_nat_lab_host <seed byte, two hex digits> <relay address with /p2p/>
//                   [<TCP listen port>]
//
// First line out: {"peerId": "...", "addresses": [...]}
// Commands:
//   status                   reachability, reservations, announced
//                            addresses, candidates, whether a translator
//                            was seen to map per destination
//   find <peer id>           the peer's addresses through the DHT
//   dial <peer id>           a connection at the addresses known
//   dial-at <peer id> <address>   a connection at that address alone
//   connections <peer id>    the open connections to the peer
//   punches <peer id>        the hole punches with the peer so far
//   direct <peer id> <ms>    waits up to <ms> for a connection without limits
//   dial-direct <peer id> <ms>    dial, then that wait, timed from the dial
//   ping <peer id>           one ping round
//   echo <peer id> <bytes> [relayed]
//                            one echo stream sending and checking <bytes>
//   sink <peer id> <bytes> [relayed]
//                            one stream carrying <bytes> one way, timed;
//                            "relayed" lets it take a connection with the
//                            relay's limits (else it waits for the punch)
//   hangup <peer id>         closes every connection to the peer
//   needs-direct <peer id> <ms>
//                            opens a stream that needs a direct connection
//                            (as a payment's does), waiting at most <ms>:
//                            whether it opened, the time, and when it did
//                            not, the cause and what the punch remembers
//   until <ms> <condition> <command ...>
//                            the command asked again, on this host's loop,
//                            until the condition (nat_lab_conditions.h)
//                            holds of its answer or <ms> of the loop's
//                            clock have passed; its last answer
//   plain <peer id> <address> <bytes>
//                            from a bare host of another identity (TCP,
//                            Noise, Yamux and nothing else): a dial at the
//                            address, then the sink's stream, each timed
// It ends when its standard input closes, and with the test (its parent).

#include <sys/prctl.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <deque>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/p2p/autonat_v2.h"
#include "platform/p2p/circuit_relay.h"
#include "platform/p2p/hole_punch.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_test_support.h"
#include "platform/p2p/kad_dht.h"
#include "platform/value/json.h"
#include "testing/p2p_interop/echo_support.h"
#include "testing/p2p_interop/nat_lab_conditions.h"

namespace qm::p2p::natlab {

constexpr const char* kEcho = interop::kEchoProtocol;
constexpr char kSink[] = "/quillmoor-test/sink/1.0.0";
constexpr Duration kRequestTimeout = Duration::seconds(10);
// How often `until` asks again.
constexpr Duration kUntilStep = Duration::milliseconds(50);

double millisecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

Value textList(const std::vector<Multiaddr>& addresses) {
  ValueList out;
  for (const Multiaddr& a : addresses) out.emplace_back(a.toText());
  return Value(std::move(out));
}

// The program's own option list, with its own AutoNAT times: the first
// round waits for the relay to be connected and identified.
HostOptions labHostOptions(std::shared_ptr<KeyPair> keyPair, const Multiaddr& relay, int listenPort) {
  NetworkHostSettings settings;
  settings.tcpListenAddress = Multiaddr::fromText("/ip4/0.0.0.0/tcp/" + std::to_string(listenPort));
  settings.keyPair = std::move(keyPair);
  settings.relayServers = {relay};
  settings.enableRelay = true;
  settings.enableHolePunching = true;
  settings.enableAutoNat = true;
  settings.agentVersion = "quillmoor-nat-lab";
  return networkHostOptions(settings);
}

// Reads to the end, then answers the number of bytes read as text.
Future<void> serveSink(std::shared_ptr<Stream> stream) {
  try {
    std::size_t total = 0;
    for (;;) {
      const crypto::Bytes chunk = co_await stream->read(1 << 20);
      if (chunk.empty()) break;
      total += chunk.size();
    }
    co_await stream->write(textBytes(std::to_string(total)));
    stream->closeWrite();
  } catch (const std::exception&) {
    stream->reset();
  }
}

class Lab {
 public:
  Lab(EventLoop& loop, std::shared_ptr<KeyPair> keyPair, const Multiaddr& relay, int listenPort)
      : loop_(loop), relay_(relay), host_(labHostOptions(std::move(keyPair), relay, listenPort)) {}

  Future<void> start() {
    co_await host_.start();
    // The test's protocols also run over a relayed connection with limits,
    // for the figures of one; a stream opened here takes one only when
    // asked to ("relayed"), and otherwise waits for the punch.
    const StreamHandlerOptions anyConnection{.runOnLimitedConnection = true};
    host_.setHandler(
        kEcho, [](std::shared_ptr<Stream> s) { unawaited(interop::serveEcho(std::move(s))); }, anyConnection);
    host_.setHandler(kSink, [](std::shared_ptr<Stream> s) { unawaited(serveSink(std::move(s))); }, anyConnection);
    KadSettings settings;
    const auto parts = circuitAddressParts(Multiaddr::fromText(relay_.toText() + "/p2p-circuit"));
    if (!parts) throw ArgumentError("the relay address names no peer: " + relay_.toText());
    settings.bootstrapPeers = {PeerRecord{parts->relay, {relay_.withoutPeerId()}}};
    dht_ = std::make_unique<KadDht>(host_, settings);
    dht_->start();
    // Each hole punch's steps go to the log, which the test shows when one
    // fails.
    if (HolePuncher* puncher = host_.holePuncher()) {
      punchEvents_ = puncher->events().listen([this](const HolePunchEvent& e) {
        punches_.push_back(e);
        std::string line = "hole punch " + holePunchEventKindName(e.kind) + " with " + e.peer.toText() +
                           " (attempt " + std::to_string(e.attempt) + (e.initiator ? ", ours" : "") + ")";
        for (const Multiaddr& a : e.addresses) line += " " + a.toText();
        if (!e.error.empty()) line += ": " + e.error;
        std::cerr << line << std::endl;
      });
    }
  }

  Value hello() const {
    return Value::map({{"peerId", Value(host_.peerId().toText())}, {"addresses", textList(host_.addresses())}});
  }

  // Lines come from the reading thread; they are answered one at a time.
  void take(std::string line) {
    pending_.push_back(std::move(line));
    if (!busy_) unawaited(drain());
  }
  void inputEnded() {
    ended_ = true;
    if (!busy_) loop_.stop();
  }

 private:
  Future<void> drain() {
    busy_ = true;
    while (!pending_.empty()) {
      const std::string line = pending_.front();
      pending_.pop_front();
      std::string out;
      try {
        const Value answer = co_await run(line);
        out = jsonEncode(answer);
      } catch (const std::exception& e) {
        out = jsonEncode(Value::map({{"error", Value(errorText(e))}}));
      }
      std::cout << out << std::endl;
    }
    busy_ = false;
    if (ended_) loop_.stop();
  }

  Value connectionsOf(const PeerId& peer) const {
    ValueList out;
    for (const ConnectionInfo& c : host_.connections(peer)) {
      out.push_back(Value::map({{"remote", Value(c.remoteAddress.toText())},
                                {"direction", Value(directionName(c.direction))},
                                {"limited", Value(c.limited)}}));
    }
    return Value(std::move(out));
  }

  bool hasDirect(const PeerId& peer) const {
    for (const ConnectionInfo& c : host_.connections(peer)) {
      if (!c.limited) return true;
    }
    return false;
  }

  Future<Value> run(std::string line) {
    std::istringstream words(line);
    std::string command;
    std::string first;
    std::string second;
    words >> command >> first >> second;
    if (command == "until") {
      std::string rest;
      std::getline(words, rest);
      Future<Value> waiting = askUntil(Duration::milliseconds(std::stoll(first)), second, rest);
      co_return co_await waiting;
    }
    if (command == "status") {
      ValueList held;
      if (CircuitRelayClient* relay = host_.relayClient()) {
        for (const HeldReservation& r : relay->reservations()) {
          for (const Multiaddr& a : r.circuitAddresses) held.emplace_back(a.toText());
        }
      }
      co_return Value::map({{"reachability", Value(reachabilityName(host_.reachability()))},
                            {"reservations", Value(std::move(held))},
                            {"addresses", textList(host_.addresses())},
                            {"candidates", textList(host_.addressCandidates())},
                            {"mapsPerDestination", Value(host_.mapsPerDestination())},
                            {"punchAddresses", textList(host_.holePuncher() ? host_.holePuncher()->ownAddresses()
                                                                            : std::vector<Multiaddr>{})}});
    }
    const PeerId peer = PeerId::fromText(first);
    if (command == "find") {
      if (dht_->routingTableSize() == 0) {
        const Future<void> bootstrapping = dht_->bootstrap();
        co_await qm::timeout(bootstrapping, kRequestTimeout);
      }
      const Future<std::optional<PeerRecord>> finding = dht_->findPeer(peer);
      const std::optional<PeerRecord> found = co_await qm::timeout(finding, kRequestTimeout);
      if (!found) throw StateError("the DHT does not know " + first);
      for (const Multiaddr& a : found->addresses) host_.peerStore().addAddress(peer, a, Duration::hours(1));
      co_return Value::map({{"addresses", textList(found->addresses)}});
    }
    if (command == "dial" || command == "dial-at") {
      if (command == "dial-at") host_.peerStore().addAddress(peer, Multiaddr::fromText(second), Duration::hours(1));
      const auto started = std::chrono::steady_clock::now();
      co_await host_.dial(peer, kRequestTimeout);
      const double ms = millisecondsSince(started);
      co_return Value::map({{"ms", Value(ms)}, {"connections", connectionsOf(peer)},
                            {"known", textList(host_.peerStore().addresses(peer))}});
    }
    if (command == "punches") {
      ValueList out;
      for (const HolePunchEvent& e : punches_) {
        if (e.peer != peer) continue;
        out.push_back(Value::map({{"kind", Value(holePunchEventKindName(e.kind))},
                                  {"ours", Value(e.initiator)},
                                  {"attempt", Value(e.attempt)},
                                  {"roundTripMs", Value(e.roundTrip ? e.roundTrip->inMicroseconds() / 1000.0 : -1.0)},
                                  {"addresses", textList(e.addresses)},
                                  {"error", Value(e.error)}}));
      }
      co_return Value::map({{"punches", Value(std::move(out))}});
    }
    if (command == "connections") co_return Value::map({{"connections", connectionsOf(peer)}});
    if (command == "direct" || command == "dial-direct") {
      const auto started = std::chrono::steady_clock::now();
      if (command == "dial-direct") co_await host_.dial(peer, kRequestTimeout);
      const double limit = std::stod(second);
      co_await directWithin(peer, limit - millisecondsSince(started));
      if (!hasDirect(peer)) throw TimeoutError("no direct connection to " + first + " in time");
      co_return Value::map({{"ms", Value(millisecondsSince(started))}, {"connections", connectionsOf(peer)}});
    }
    if (command == "ping") {
      auto rounds = host_.ping(peer, kRequestTimeout);
      const std::optional<PingResult> result = co_await nextItem(rounds);
      if (!result || !result->roundTrip) throw StateError(result ? result->error.value_or("ping failed") : "no ping");
      co_return Value::map({{"rtt", Value(static_cast<double>(result->roundTrip->inMicroseconds()) / 1000.0)}});
    }
    if (command == "echo" || command == "sink") {
      const std::size_t size = std::stoul(second);
      std::string third;
      words >> third;
      const double ms = co_await throughStream(host_, peer, command == "echo", size, third == "relayed");
      co_return Value::map({{"bytes", Value(static_cast<std::int64_t>(size))}, {"ms", Value(ms)}});
    }
    if (command == "plain") {
      std::string bytes;
      words >> bytes;
      if (!bare_) {
        bare_ = std::make_unique<Host>(tcpHostOptions(seededKeyPair(0x7e), std::nullopt, {}, "/ip4/0.0.0.0/tcp/0"));
        co_await bare_->start();
      }
      bare_->hangUp(peer);
      bare_->peerStore().clearAddresses(peer);
      bare_->peerStore().addAddress(peer, Multiaddr::fromText(second), Duration::hours(1));
      const auto started = std::chrono::steady_clock::now();
      co_await bare_->dial(peer, kRequestTimeout);
      const double dialMs = millisecondsSince(started);
      const double sinkMs = co_await throughStream(*bare_, peer, false, std::stoul(bytes));
      bare_->hangUp(peer);
      co_return Value::map({{"dialMs", Value(dialMs)}, {"sinkMs", Value(sinkMs)}});
    }
    if (command == "needs-direct") {
      const auto started = std::chrono::steady_clock::now();
      const std::vector<std::string> protocols{kSink};
      std::optional<DialFailure> cause;
      std::string error;
      try {
        const std::shared_ptr<Stream> stream =
            co_await host_.newStream(peer, protocols, Duration::milliseconds(std::stoll(second)));
        stream->reset();
      } catch (const std::exception& e) {
        cause = dialFailureOf(e);
        error = errorText(e);
      }
      const std::optional<std::string> remembered =
          host_.holePuncher() ? host_.holePuncher()->rememberedFailure(peer) : std::nullopt;
      co_return Value::map({{"opened", Value(!cause)},
                            {"ms", Value(millisecondsSince(started))},
                            {"cause", Value(cause ? dialFailureName(*cause) : std::string())},
                            {"why", Value(error)},
                            {"remembered", Value(remembered.value_or(""))}});
    }
    if (command == "hangup") {
      host_.hangUp(peer);
      co_return Value::map({{"hungUp", Value(true)}});
    }
    throw ArgumentError("unknown command " + command);
  }

  // Until a connection without limits to `peer` is open or `ms` have
  // passed. Woken by the connection's opening, not by asking again: the
  // figures time the program, not a poll of the test's.
  Future<void> directWithin(PeerId peer, double ms) {
    if (hasDirect(peer) || ms <= 0) co_return;
    Completer<void> opened;
    StreamSubscription<ConnectionEvent> watching =
        host_.connectionEvents().listen([this, peer, opened](const ConnectionEvent& e) mutable {
          if (e.kind == ConnectionEvent::Kind::opened && e.peer == peer && !opened.isCompleted() && hasDirect(peer)) {
            opened.complete();
          }
        });
    const Future<void> within = qm::timeout(opened.future(), Duration::microseconds(static_cast<std::int64_t>(ms * 1000)));
    try {
      co_await within;
    } catch (const TimeoutError&) {
    }
    watching.cancel();
  }

  // The answer to `command` once `condition` holds of it, asked again every
  // step of the loop's clock; the last answer when `limit` has passed
  // first. An error answer is one that does not hold.
  Future<Value> askUntil(Duration limit, std::string condition, std::string command) {
    const Duration until = loop_.now() + limit;
    for (;;) {
      Value answer;
      try {
        Future<Value> asking = run(command);
        answer = co_await asking;
      } catch (const std::exception& e) {
        answer = Value::map({{"error", Value(errorText(e))}});
      }
      if (qm::testing::natlab::conditionHolds(condition, answer) || loop_.now() >= until) co_return answer;
      co_await delay(kUntilStep);
    }
  }

  // One stream of `size` bytes to the echo (checked when it comes back) or
  // the sink (its count checked); the milliseconds from opening it to its
  // end.
  static Future<double> throughStream(Host& host, PeerId peer, bool echo, std::size_t size, bool relayed = false) {
    const std::vector<std::string> protocols{echo ? kEcho : kSink};
    const auto started = std::chrono::steady_clock::now();
    const std::shared_ptr<Stream> stream =
        co_await host.newStream(peer, protocols, kRequestTimeout, StreamOptions{.runOnLimitedConnection = relayed});
    const crypto::Bytes sent = bytePattern(size, 9);
    Future<void> writing = echo ? writeInOddPieces(stream, sent) : writeWhole(stream, sent);
    crypto::Bytes back;
    for (;;) {
      const crypto::Bytes chunk = co_await stream->read(1 << 20);
      if (chunk.empty()) break;
      back.insert(back.end(), chunk.begin(), chunk.end());
    }
    co_await writing;
    const double ms = millisecondsSince(started);
    if (echo && back != sent) throw StateError("the echo returned other bytes");
    if (!echo && bytesText(back) != std::to_string(size)) {
      throw StateError("the sink read " + bytesText(back) + " bytes of " + std::to_string(size));
    }
    co_return ms;
  }

  // In pieces of a quarter mebibyte: what a payment or a file sends.
  static Future<void> writeWhole(std::shared_ptr<Stream> stream, crypto::Bytes bytes) {
    constexpr std::size_t kPiece = 256 * 1024;
    for (std::size_t offset = 0; offset < bytes.size(); offset += kPiece) {
      const std::size_t n = std::min(kPiece, bytes.size() - offset);
      crypto::Bytes part(bytes.begin() + static_cast<std::ptrdiff_t>(offset),
                         bytes.begin() + static_cast<std::ptrdiff_t>(offset + n));
      co_await stream->write(std::move(part));
    }
    stream->closeWrite();
  }

  EventLoop& loop_;
  Multiaddr relay_;
  Host host_;
  std::unique_ptr<KadDht> dht_;
  StreamSubscription<HolePunchEvent> punchEvents_;
  std::vector<HolePunchEvent> punches_;
  // The bare host of the plain dials, made at the first.
  std::unique_ptr<Host> bare_;
  std::deque<std::string> pending_;
  bool busy_ = false;
  bool ended_ = false;
};

int run(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::cerr << "usage: qm_nat_lab_host <seed byte as two hex digits> <relay address with /p2p/> [<listen port>]\n";
    return 2;
  }
  const int listenPort = argc == 4 ? std::stoi(argv[3]) : 0;
  // Ends with the test that started it, whatever way the test ends.
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  const auto seed = static_cast<std::uint8_t>(std::stoul(argv[1], nullptr, 16));
  // Standard output carries the answers; the log goes with the errors.
  LogSink sink;
  sink.write = [](const std::string& text) { std::cerr << text << std::endl; };
  const ScopedLogSink logToErrors(std::move(sink));
  // The failure messages of the test show this log: the fine records too.
  Logger::root().setLevel(Level::FINE);
  EventLoop loop;
  Lab lab(loop, seededKeyPair(seed), Multiaddr::fromText(argv[2]), listenPort);
  try {
    loop.runUntilComplete(lab.start());
  } catch (const std::exception& e) {
    std::cerr << "the host did not start: " << errorText(e) << "\n";
    return 1;
  }
  std::cout << jsonEncode(lab.hello()) << std::endl;
  const LoopHandle handle = loop.handle();
  std::thread reader([handle, &lab] {
    std::string line;
    while (std::getline(std::cin, line)) {
      if (line.empty()) continue;
      handle.post([&lab, line] { lab.take(line); });
    }
    handle.post([&lab] { lab.inputEnded(); });
  });
  loop.run();
  reader.join();
  return 0;
}

}  // namespace qm::p2p::natlab

int main(int argc, char** argv) { return qm::p2p::natlab::run(argc, argv); }
