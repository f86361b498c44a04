#include "platform/p2p/hole_punch.h"

#include <algorithm>
#include <map>
#include <set>

#include "platform/async/event_loop.h"
#include "platform/async/timer.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/p2p/byte_channel.h"
#include "platform/p2p/host.h"
#include "platform/p2p/host_addresses.h"
#include "platform/p2p/p2p_errors.h"
#include "platform/p2p/protobuf.h"
#include "platform/p2p/transport.h"

namespace qm::p2p {

namespace {

Logger& punchLogger() { return Logger::get("HolePunch"); }

bool isTcpIpAddress(const Multiaddr& address) {
  const auto& c = address.components();
  if (c.size() < 2 || c[1].protocol != "tcp") return false;
  if (c[0].protocol != "ip4" && c[0].protocol != "ip6") return false;
  return c.size() == 2 || (c.size() == 3 && c[2].protocol == "p2p");
}

bool isLoopback(const Multiaddr& address) {
  const auto& c = address.components();
  if (c.empty()) return false;
  if (c[0].protocol == "ip4") return c[0].value.rfind("127.", 0) == 0;
  if (c[0].protocol == "ip6") return c[0].value == "::1";
  return false;
}

// The addresses of `all` worth a dial from elsewhere, or, when there are
// none, its loopback ones (only a host on this machine can use those).
std::vector<Multiaddr> dialableOf(const std::vector<Multiaddr>& all, bool loopbackAllowed) {
  std::vector<Multiaddr> out;
  std::vector<Multiaddr> loopback;
  for (const Multiaddr& a : all) {
    if (a.isCircuit() || !isTcpIpAddress(a)) continue;
    std::vector<Multiaddr>& into = isPublicCandidate(a) ? out : loopback;
    if (!isPublicCandidate(a) && !isLoopback(a)) continue;
    if (std::find(into.begin(), into.end(), a) == into.end()) into.push_back(a);
  }
  if (out.empty() && loopbackAllowed) return loopback;
  return out;
}

}  // namespace

std::string holePunchEventKindName(HolePunchEvent::Kind kind) {
  switch (kind) {
    case HolePunchEvent::Kind::attempt: return "attempt";
    case HolePunchEvent::Kind::direct: return "direct";
    case HolePunchEvent::Kind::failed: return "failed";
  }
  return "unknown";
}

crypto::Bytes encodeHolePunchMessage(const HolePunchMessage& message) {
  pb::Writer w;
  w.varint(1, static_cast<std::uint32_t>(message.type));
  for (const Multiaddr& a : message.addresses) w.bytes(2, a.toBytes());
  return w.take();
}

HolePunchMessage decodeHolePunchMessage(crypto::ByteView bytes) {
  HolePunchMessage m;
  bool typed = false;
  pb::Reader r(bytes);
  while (auto f = r.next()) {
    if (f->number == 1) {
      const std::uint64_t type = f->asUint();
      if (type != 100 && type != 300) throw FormatError("hole punch message of an unknown type");
      m.type = static_cast<HolePunchMessage::Type>(type);
      typed = true;
    } else if (f->number == 2) {
      try {
        m.addresses.push_back(Multiaddr::fromBytes(f->asBytes()));
      } catch (const FormatError&) {
        // An address of a kind this layer does not read is no use to it.
      }
    }
  }
  if (!typed) throw FormatError("hole punch message without a type");
  return m;
}

struct HolePuncher::State : std::enable_shared_from_this<HolePuncher::State> {
  State(Host& h, Settings s) : host(h), settings(s) {}

  Host& host;
  Settings settings;
  bool closed = false;
  StreamController<HolePunchEvent> events;
  StreamSubscription<ConnectionEvent> connections;
  // Exchanges under way, either side, each with its number (a later one
  // with the same peer has another) and, for this side's, its stream.
  struct Exchange {
    std::uint64_t id = 0;
    bool initiator = false;
    std::shared_ptr<Stream> stream;
  };
  std::map<PeerId, Exchange> active;
  std::uint64_t exchanges = 0;
  // Peers dialled through a relay, whose side is to begin.
  std::map<PeerId, Timer> awaiting;
  // Relayed connections to close once their grace has passed.
  std::map<std::string, Timer> closing;
  // By peer: the direct addresses it told through identify on its latest
  // relayed connection, once read.
  std::map<PeerId, std::vector<Multiaddr>> toldOnRelay;
  // By peer: the last punch that failed, for the addresses the peer told
  // then, until its memory lapses.
  struct Failure {
    std::vector<Multiaddr> told;
    Duration until;
    Duration at;
    std::string why;
  };
  std::map<PeerId, Failure> failures;

  bool loopbackOnly() const {
    std::vector<Multiaddr> mine = host.addresses();
    const std::vector<Multiaddr> candidates = host.addressCandidates();
    mine.insert(mine.end(), candidates.begin(), candidates.end());
    return dialableOf(mine, false).empty();
  }

  std::vector<Multiaddr> ownAddresses() const {
    // The port a peer would dial was made for another destination.
    if (host.mapsPerDestination()) return {};
    std::vector<Multiaddr> mine = host.addresses();
    const std::vector<Multiaddr> candidates = host.addressCandidates();
    mine.insert(mine.end(), candidates.begin(), candidates.end());
    return dialableOf(mine, true);
  }

  std::vector<Multiaddr> usable(const std::vector<Multiaddr>& theirs) const {
    return dialableOf(theirs, loopbackOnly());
  }

  // What a peer told of where it listens, as the memory of failures keys
  // it: the direct addresses, in order, once each.
  static std::vector<Multiaddr> directOnly(std::vector<Multiaddr> told) {
    std::erase_if(told, [](const Multiaddr& a) { return a.isCircuit(); });
    std::sort(told.begin(), told.end());
    told.erase(std::unique(told.begin(), told.end()), told.end());
    return told;
  }

  // Why a punch with `peer` is not worth its dials now: one failed a short
  // while ago while the peer told the addresses it tells now.
  std::optional<std::string> remembered(const PeerId& peer) const {
    const auto failure = failures.find(peer);
    if (failure == failures.end()) return std::nullopt;
    const Duration now = EventLoop::currentOrThrow().now();
    if (now >= failure->second.until) return std::nullopt;
    const auto told = toldOnRelay.find(peer);
    const std::vector<Multiaddr> current = told == toldOnRelay.end() ? std::vector<Multiaddr>{} : told->second;
    if (current != failure->second.told) return std::nullopt;
    return "a hole punch with " + peer.toText() + " failed " +
           std::to_string((now - failure->second.at).inMicroseconds() / 1000000) +
           " s ago at the addresses it tells (" + failure->second.why + ")";
  }

  // Why this side has no address to give the peer in CONNECT, or none.
  std::optional<std::string> noAddressBecause(const PeerId& peer) const {
    if (host.mapsPerDestination()) {
      return std::string("this host's translator maps its port to another for each destination");
    }
    return remembered(peer);
  }

  // What a peer told on a relayed connection, kept while the memory of a
  // failure may need it: past a bound, that of peers with neither a memory
  // nor a relayed connection goes.
  void noteTold(const PeerId& peer, std::vector<Multiaddr> told) {
    constexpr std::size_t kKept = 256;
    toldOnRelay[peer] = directOnly(std::move(told));
    if (toldOnRelay.size() <= kKept) return;
    std::erase_if(toldOnRelay, [this](const auto& entry) {
      return !failures.contains(entry.first) && !hasRelayed(entry.first);
    });
  }

  void rememberFailure(const PeerId& peer, const std::string& why) {
    const Duration now = EventLoop::currentOrThrow().now();
    std::erase_if(failures, [now](const auto& entry) { return now >= entry.second.until; });
    const auto told = toldOnRelay.find(peer);
    failures[peer] = Failure{told == toldOnRelay.end() ? std::vector<Multiaddr>{} : told->second,
                             now + settings.failureMemory, now, why};
  }

  void emit(HolePunchEvent event) {
    if (!closed) events.add(std::move(event));
  }

  bool hasDirect(const PeerId& peer) const {
    for (const ConnectionInfo& c : host.connections(peer)) {
      if (!c.remoteAddress.isCircuit()) return true;
    }
    return false;
  }

  bool hasRelayed(const PeerId& peer, std::optional<Direction> direction = std::nullopt) const {
    for (const ConnectionInfo& c : host.connections(peer)) {
      if (c.remoteAddress.isCircuit() && (!direction || c.direction == *direction)) return true;
    }
    return false;
  }

  std::uint64_t open(const PeerId& peer, bool initiator) {
    const std::uint64_t id = ++exchanges;
    active[peer] = Exchange{id, initiator, nullptr};
    return id;
  }

  // Whether exchange `id` with `peer` still runs: not ended, nor given up
  // for the peer's own.
  bool current(const PeerId& peer, std::uint64_t id) const {
    const auto it = active.find(peer);
    return !closed && it != active.end() && it->second.id == id;
  }

  // When two peers dial each other through a relay at once, each has a
  // relayed connection in and one out, and each would begin an exchange on
  // the one that came in. Without a word they agree which runs: that of
  // the lower peer id, on the connection the higher one dialled. The higher
  // one gives way (and waits as a side that dialled) once it has dialled.
  bool givesWay(const PeerId& peer) const { return host.peerId() > peer && hasRelayed(peer, Direction::outbound); }
  // The same once the peer has refused this side's exchange, which it does
  // for its own: this side's dial through the relay may still be finishing.
  bool givesWayRefused(const PeerId& peer) const {
    return host.peerId() > peer && (hasRelayed(peer, Direction::outbound) || host.dialling(peer));
  }

  void giveWay(const PeerId& peer, std::uint64_t id) {
    if (!current(peer, id)) return;
    active.erase(peer);
    punchLogger().fine("The hole punch with " + peer.toText() + " is the peer's to begin: both dialled through a relay");
    awaitExchange(peer);
  }

  // The addresses the peer told through identify that a plain dial could
  // reach: dialable ones outside the private ranges (loopback only between
  // hosts that have nothing else, as for the punch).
  std::vector<Multiaddr> beyondTranslators(const std::vector<Multiaddr>& told) const {
    std::vector<Multiaddr> out = usable(told);
    std::erase_if(out, [](const Multiaddr& a) { return isPrivateNetworkAddress(a); });
    return out;
  }

  // Every relayed connection to `peer` closes after the grace, if the
  // direct one still stands then.
  void retireRelayed(const PeerId& peer) {
    for (const ConnectionInfo& c : host.connections(peer)) {
      if (!c.remoteAddress.isCircuit() || closing.contains(c.id)) continue;
      const std::weak_ptr<State> weak = weak_from_this();
      const std::string id = c.id;
      closing[id] = EventLoop::currentOrThrow().startTimer(settings.relayedGrace, [weak, id, peer] {
        const auto self = weak.lock();
        if (!self || self->closed) return;
        self->closing.erase(id);
        if (self->hasDirect(peer)) self->host.closeConnection(id);
      });
    }
  }

  void connectionOpened(const ConnectionEvent& event) {
    std::optional<ConnectionInfo> info;
    for (const ConnectionInfo& c : host.connections(event.peer)) {
      if (c.id == event.connectionId) info = c;
    }
    if (!info) return;
    const PeerId peer = event.peer;
    if (!info->remoteAddress.isCircuit()) {
      failures.erase(peer);
      stopAwaiting(peer);
      retireRelayed(peer);
      return;
    }
    if (hasDirect(peer)) {
      retireRelayed(peer);
      return;
    }
    if (info->direction == Direction::inbound) {
      punchLogger().info("Relayed connection from " + peer.toText() + ": this side begins the hole punch");
      unawaited(initiate(shared_from_this(), peer, info->id));
      return;
    }
    punchLogger().info("Relayed connection to " + peer.toText() + ": the peer begins the hole punch");
    awaitExchange(peer);
    unawaited(watchTold(shared_from_this(), peer, info->id));
  }

  // The side that dialled through the relay, once the peer has told where
  // it listens: a failure remembered for those addresses ends the wait for
  // the exchange at once (the peer, which remembers it too or learns from
  // our CONNECT without addresses, tries no dials either).
  static Future<void> watchTold(std::shared_ptr<State> self, PeerId peer, std::string connectionId) {
    std::vector<Multiaddr> told;
    try {
      Future<std::vector<Multiaddr>> identified = self->host.identifiedAddresses(connectionId);
      told = co_await qm::timeout(std::move(identified), self->settings.directDialTimeout);
    } catch (const std::exception&) {
      co_return;
    }
    if (self->closed) co_return;
    self->noteTold(peer, std::move(told));
    if (self->active.contains(peer) || !self->awaiting.contains(peer)) co_return;
    const std::optional<std::string> why = self->remembered(peer);
    if (!why) co_return;
    self->stopAwaiting(peer);
    punchLogger().info("No hole punch to " + peer.toText() + ": " + *why);
    self->host.endDirectWait(peer, "no hole punch to " + peer.toText() + ": " + *why);
    HolePunchEvent event(HolePunchEvent::Kind::failed, peer);
    event.error = *why;
    self->emit(std::move(event));
  }

  // This host dialled through the relay: the other side begins. Streams
  // held for the punch wait that long for it.
  void awaitExchange(const PeerId& peer) {
    const std::weak_ptr<State> weak = weak_from_this();
    stopAwaiting(peer);
    awaiting[peer] = EventLoop::currentOrThrow().startTimer(settings.initiatorWait, [weak, peer] {
      const auto self = weak.lock();
      if (!self || self->closed) return;
      self->awaiting.erase(peer);
      if (!self->active.contains(peer)) {
        self->host.endDirectWait(peer, "no hole punch to " + peer.toText() + " began");
      }
    });
  }

  void stopAwaiting(const PeerId& peer) {
    if (const auto it = awaiting.find(peer); it != awaiting.end()) {
      it->second.cancel();
      awaiting.erase(it);
    }
  }

  // The end of exchange `id`; a failure is remembered when `remember`.
  void finish(const PeerId& peer, std::uint64_t id, bool direct, const std::string& why, bool initiator,
              int attempts, bool remember = true) {
    if (!current(peer, id)) return;
    active.erase(peer);
    if (direct) {
      failures.erase(peer);
      return;
    }
    if (remember) rememberFailure(peer, why);
    punchLogger().info("No direct connection to " + peer.toText() + ": " + why);
    host.endDirectWait(peer, "the hole punch to " + peer.toText() + " failed: " + why);
    HolePunchEvent event(HolePunchEvent::Kind::failed, peer);
    event.initiator = initiator;
    event.attempt = attempts;
    event.error = why;
    emit(std::move(event));
  }

  struct Outcome {
    std::optional<std::string> connectionId;
    std::string why;
  };

  // One attempt's dials (after `go`) raced against a direct connection
  // that reaches the host another way (the peer's dial taken by the
  // listener as an ordinary inbound one). The connection's id, or why none.
  static Future<Outcome> punchOnce(std::shared_ptr<State> self, PeerId peer, std::vector<Multiaddr> addresses,
                                   Direction role, Future<void> go) {
    Outcome outcome;
    std::shared_ptr<Transport> transport;
    for (const auto& t : self->host.options().transports()) {
      if (std::any_of(addresses.begin(), addresses.end(), [&](const Multiaddr& a) { return t->canPunch(a); })) {
        transport = t;
        break;
      }
    }
    if (!transport) {
      outcome.why =
          addresses.empty() ? "the peer gave no address to punch to" : "no transport punches to the peer's addresses";
      try {
        co_await go;
      } catch (const std::exception&) {
      }
      co_return outcome;
    }
    const PeerId local = self->host.peerId();
    Future<std::shared_ptr<Connection>> punching = transport->punch(
        addresses, local, peer, role, go, self->settings.attemptTimeout, self->host.connectionSink());
    Future<std::shared_ptr<Connection>> arriving = self->host.directConnection(peer);
    std::vector<Future<std::shared_ptr<Connection>>> either{punching, arriving};
    std::shared_ptr<Connection> connection;
    try {
      connection = co_await firstOf(std::move(either));
    } catch (const std::exception& e) {
      outcome.why = errorText(e);
    }
    if (self->closed) {
      if (connection) connection->close();
      co_return outcome;
    }
    if (connection) {
      self->host.adoptConnection(connection);
      if (!connection->isClosed()) outcome.connectionId = connection->id();
    }
    // The peer's connection may have come in while the dials failed.
    for (const ConnectionInfo& c : self->host.connections(peer)) {
      if (!outcome.connectionId && !c.remoteAddress.isCircuit()) outcome.connectionId = c.id;
    }
    co_return outcome;
  }

  void tellAttempt(const PeerId& peer, bool initiator, int attempt, std::optional<Duration> roundTrip,
                   const std::vector<Multiaddr>& addresses) {
    HolePunchEvent event(HolePunchEvent::Kind::attempt, peer);
    event.initiator = initiator;
    event.attempt = attempt;
    event.roundTrip = roundTrip;
    event.addresses = addresses;
    emit(std::move(event));
  }

  // The end of an exchange either side: the direct connection told, or the
  // failure.
  void conclude(const PeerId& peer, std::uint64_t id, bool initiator, int attempt,
                const std::optional<std::string>& direct, const std::string& why, bool remember = true) {
    if (!current(peer, id)) return;
    if (direct) tellDirect(peer, initiator, attempt, *direct);
    finish(peer, id, direct.has_value(), why, initiator, attempt, remember);
  }

  void tellDirect(const PeerId& peer, bool initiator, int attempt, const std::string& id) {
    punchLogger().info("Direct connection to " + peer.toText() + " after " + std::to_string(attempt) +
                       " hole punch attempt(s)");
    HolePunchEvent event(HolePunchEvent::Kind::direct, peer);
    event.initiator = initiator;
    event.attempt = attempt;
    event.connectionId = id;
    emit(std::move(event));
    retireRelayed(peer);
  }

  static Future<HolePunchMessage> readMessage(std::shared_ptr<BufferedReader> reader, Duration limit) {
    Future<crypto::Bytes> reading = readLengthPrefixed(reader, kDcutrMaxMessage, "hole punch message");
    const crypto::Bytes body = co_await qm::timeout(std::move(reading), limit);
    co_return decodeHolePunchMessage(body);
  }

  static crypto::Bytes framed(HolePunchMessage::Type type, std::vector<Multiaddr> addresses) {
    HolePunchMessage message;
    message.type = type;
    message.addresses = std::move(addresses);
    return lengthPrefixed(encodeHolePunchMessage(message));
  }

  static Future<void> send(std::shared_ptr<Stream> stream, HolePunchMessage::Type type,
                           std::vector<Multiaddr> addresses) {
    co_await stream->write(framed(type, std::move(addresses)));
  }

  // The unilateral upgrade: when the peer told through identify of
  // addresses a plain dial could reach, that may be all it takes. The new
  // connection's id, or none (nothing to dial, no answer, or the exchange
  // given up meanwhile). The wait for identify and the dial share one
  // time-out, so that the peer, which waits for the exchange, is not kept
  // waiting past it.
  static Future<std::optional<std::string>> dialTold(std::shared_ptr<State> self, PeerId peer, std::uint64_t id,
                                                     std::string connectionId) {
    EventLoop& loop = EventLoop::currentOrThrow();
    const Duration deadline = loop.now() + self->settings.directDialTimeout;
    std::vector<Multiaddr> told;
    try {
      Future<std::vector<Multiaddr>> identified = self->host.identifiedAddresses(connectionId);
      told = co_await qm::timeout(std::move(identified), self->settings.directDialTimeout);
    } catch (const std::exception&) {
      co_return std::nullopt;
    }
    if (!self->current(peer, id)) co_return std::nullopt;
    self->noteTold(peer, told);
    if (self->givesWay(peer)) {
      self->giveWay(peer, id);
      co_return std::nullopt;
    }
    // What failed a short while ago at these addresses is not dialled again.
    if (self->remembered(peer)) co_return std::nullopt;
    std::vector<Multiaddr> reachable = self->beyondTranslators(told);
    const Duration left = deadline - loop.now();
    // Nothing to replace once the relayed connection has gone (hung up):
    // a dial now would only bring back what was ended.
    if (reachable.empty() || self->hasDirect(peer) || !self->hasRelayed(peer) || left <= Duration()) {
      co_return std::nullopt;
    }
    self->tellAttempt(peer, true, 0, std::nullopt, reachable);
    std::shared_ptr<Connection> connection;
    try {
      connection = co_await self->host.dialDirect(peer, std::move(reachable), left);
    } catch (const std::exception& e) {
      punchLogger().fine("No direct connection to " + peer.toText() + " at the addresses it told: " + errorText(e));
      co_return std::nullopt;
    }
    if (!self->current(peer, id)) {
      // The peer's exchange runs instead; it brings its own connection.
      connection->close();
      co_return std::nullopt;
    }
    self->host.adoptConnection(connection);
    if (connection->isClosed()) co_return std::nullopt;
    co_return connection->id();
  }

  // The side the relayed connection came in to: first the unilateral
  // upgrade, then CONNECT, the peer's CONNECT timed, SYNC, and half the
  // round trip later the dials; up to the attempts allowed, on one stream.
  static Future<void> initiate(std::shared_ptr<State> self, PeerId peer, std::string connectionId) {
    if (self->active.contains(peer)) co_return;
    if (self->givesWay(peer)) {
      self->awaitExchange(peer);
      co_return;
    }
    const std::uint64_t id = self->open(peer, true);
    const std::optional<std::string> told = co_await dialTold(self, peer, id, std::move(connectionId));
    if (told) {
      self->conclude(peer, id, true, 0, told, {});
      co_return;
    }
    if (!self->current(peer, id)) co_return;
    if (self->hasDirect(peer)) {
      // The peer's own dial came in meanwhile.
      self->active.erase(peer);
      co_return;
    }
    if (!self->hasRelayed(peer)) {
      // Closed while identify was awaited: the stream below would dial the
      // peer again.
      self->finish(peer, id, false, "the relayed connection closed", true, 0, false);
      co_return;
    }
    EventLoop& loop = EventLoop::currentOrThrow();
    // Without an address to give, the CONNECT tells the peer so, and the
    // exchange ends once it has answered.
    const std::optional<std::string> none = self->noAddressBecause(peer);
    const bool wasRemembered = self->remembered(peer).has_value();
    // The first CONNECT goes with the stream's proposal: the exchange's
    // round trip is the only one before the dials.
    const Duration firstSentAt = loop.now();
    std::shared_ptr<Stream> stream;
    try {
      std::vector<std::string> protocols{kDcutrProtocol};
      std::vector<Multiaddr> first = none ? std::vector<Multiaddr>{} : self->ownAddresses();
      stream = co_await self->host.newStream(peer, std::move(protocols), self->settings.messageTimeout,
                                             StreamOptions{.runOnLimitedConnection = true},
                                             framed(HolePunchMessage::Type::connect, std::move(first)));
    } catch (const std::exception& e) {
      // Refused because the peer's own exchange runs: that one is awaited.
      if (self->givesWayRefused(peer)) {
        self->giveWay(peer, id);
      } else {
        self->finish(peer, id, false, "the peer takes no part in hole punching: " + errorText(e), true, 0, false);
      }
      co_return;
    }
    if (!self->current(peer, id)) {
      stream->reset();
      co_return;
    }
    self->active[peer].stream = stream;
    auto reader = std::make_shared<BufferedReader>(streamChannel(stream));
    std::string why = "no attempt was made";
    int attempt = 0;
    bool answered = false;
    // Ended at the first CONNECT of each side, before any dial; or dials
    // made (what failed then is remembered).
    bool unpunchable = false;
    bool dialled = false;
    std::optional<std::string> direct;
    try {
      while (attempt < self->settings.maxAttempts && self->current(peer, id) && !direct) {
        ++attempt;
        const Duration sentAt = attempt == 1 ? firstSentAt : loop.now();
        if (attempt > 1) co_await send(stream, HolePunchMessage::Type::connect, self->ownAddresses());
        const HolePunchMessage answer = co_await readMessage(reader, self->settings.messageTimeout);
        answered = true;
        // The host may have gone while the peer answered.
        if (!self->current(peer, id)) break;
        if (answer.type != HolePunchMessage::Type::connect) throw FormatError("the peer answered CONNECT with SYNC");
        const Duration roundTrip = loop.now() - sentAt;
        std::vector<Multiaddr> theirs = self->usable(answer.addresses);
        if (none || theirs.empty()) {
          // Either side's dials would reach nothing: no SYNC, no dials.
          why = none ? *none : "the peer gave no address a hole can be punched to";
          unpunchable = true;
          attempt = 0;
          break;
        }
        co_await send(stream, HolePunchMessage::Type::sync, {});
        if (!self->current(peer, id)) break;
        self->tellAttempt(peer, true, attempt, roundTrip, theirs);
        dialled = true;
        Future<void> go = delay(Duration::microseconds(roundTrip.inMicroseconds() / 2));
        const Outcome outcome = co_await punchOnce(self, peer, std::move(theirs), Direction::inbound, go);
        direct = outcome.connectionId;
        if (!direct) why = outcome.why;
      }
      stream->close();
    } catch (const std::exception& e) {
      why = errorText(e);
      stream->reset();
      // The stream taken, then reset unanswered: the peer's own runs.
      if (!answered && self->givesWayRefused(peer)) {
        self->giveWay(peer, id);
        co_return;
      }
    }
    // A failure already remembered is not remembered anew (its memory
    // would never lapse), nor one where no dial was made for another
    // reason (a stream reset, a peer that went).
    self->conclude(peer, id, true, attempt, direct, why, dialled || (unpunchable && !wasRemembered));
  }

  // The side that dialled through the relay: each CONNECT answered with
  // ours, and the dials begun as SYNC arrives.
  static Future<void> respond(std::weak_ptr<State> weak, std::shared_ptr<Stream> stream) {
    const auto self = weak.lock();
    const PeerId peer = stream->remotePeer();
    // Only over a relayed connection, and one exchange per peer at a time.
    if (!self || self->closed || !self->hasRelayed(peer)) {
      stream->reset();
      co_return;
    }
    if (const auto it = self->active.find(peer); it != self->active.end()) {
      // Both began (both dialled through a relay): the lower id's runs.
      if (!it->second.initiator || self->host.peerId() < peer) {
        stream->reset();
        co_return;
      }
      if (it->second.stream) it->second.stream->reset();
      self->active.erase(it);
      punchLogger().fine("The hole punch with " + peer.toText() + " is the peer's: both dialled through a relay");
    }
    const std::uint64_t id = self->open(peer, false);
    self->stopAwaiting(peer);
    auto reader = std::make_shared<BufferedReader>(streamChannel(stream));
    std::string why = "the peer ended the exchange";
    int attempt = 0;
    bool unpunchable = false;
    bool wasRemembered = false;
    bool dialled = false;
    std::optional<std::string> direct;
    try {
      while (attempt < self->settings.maxAttempts && self->current(peer, id) && !direct) {
        HolePunchMessage connect;
        try {
          // The next CONNECT comes once the peer's attempt has run out.
          connect = co_await readMessage(reader, self->settings.messageTimeout + self->settings.attemptTimeout);
        } catch (const std::exception& e) {
          if (attempt == 0) why = errorText(e);
          break;
        }
        if (!self->current(peer, id)) break;
        if (connect.type != HolePunchMessage::Type::connect) throw FormatError("SYNC came before CONNECT");
        std::vector<Multiaddr> theirs = self->usable(connect.addresses);
        const std::optional<std::string> none = self->noAddressBecause(peer);
        if (none || theirs.empty()) {
          // Either side's dials would reach nothing: our CONNECT answers
          // (without addresses when we have none to give), and the
          // exchange ends before any dial.
          wasRemembered = self->remembered(peer).has_value();
          std::vector<Multiaddr> ours = none ? std::vector<Multiaddr>{} : self->ownAddresses();
          co_await send(stream, HolePunchMessage::Type::connect, std::move(ours));
          why = none ? *none : "the peer gave no address a hole can be punched to";
          unpunchable = true;
          break;
        }
        ++attempt;
        // The punch listens for the peer's dial from now, before our
        // CONNECT lets the peer begin.
        Completer<void> synced;
        Future<Outcome> punching = punchOnce(self, peer, theirs, Direction::outbound, synced.future());
        try {
          co_await send(stream, HolePunchMessage::Type::connect, self->ownAddresses());
          const HolePunchMessage sync = co_await readMessage(reader, self->settings.messageTimeout);
          if (sync.type != HolePunchMessage::Type::sync) throw FormatError("CONNECT came where SYNC was due");
        } catch (...) {
          synced.completeError(std::current_exception());
          ignore(punching);
          throw;
        }
        self->tellAttempt(peer, false, attempt, std::nullopt, theirs);
        dialled = true;
        synced.complete();
        const Outcome outcome = co_await punching;
        direct = outcome.connectionId;
        if (!direct) why = outcome.why;
      }
      stream->close();
    } catch (const std::exception& e) {
      why = errorText(e);
      stream->reset();
    }
    self->conclude(peer, id, false, attempt, direct, why, dialled || (unpunchable && !wasRemembered));
  }
};

HolePuncher::HolePuncher(Host& host) : HolePuncher(host, Settings{}) {}

HolePuncher::HolePuncher(Host& host, Settings settings) : state_(std::make_shared<State>(host, settings)) {
  const std::weak_ptr<State> weak = state_;
  host.setHandler(
      kDcutrProtocol, [weak](std::shared_ptr<Stream> stream) { unawaited(State::respond(weak, std::move(stream))); },
      StreamHandlerOptions{.runOnLimitedConnection = true});
  state_->connections = host.connectionEvents().listen([weak](const ConnectionEvent& event) {
    if (event.kind != ConnectionEvent::Kind::opened) return;
    if (auto self = weak.lock(); self && !self->closed) self->connectionOpened(event);
  });
}

HolePuncher::~HolePuncher() {
  state_->closed = true;
  state_->connections.cancel();
  for (auto& [peer, timer] : state_->awaiting) timer.cancel();
  for (auto& [id, timer] : state_->closing) timer.cancel();
  state_->awaiting.clear();
  state_->closing.clear();
  state_->host.removeHandler(kDcutrProtocol);
  std::vector<PeerId> peers;
  for (const auto& [peer, exchange] : state_->active) peers.push_back(peer);
  for (const PeerId& peer : peers) state_->host.endDirectWait(peer, "hole punching stopped");
}

BroadcastStream<HolePunchEvent> HolePuncher::events() const { return state_->events.stream(); }

bool HolePuncher::upgrading(const PeerId& peer) const {
  return state_->active.contains(peer) || state_->awaiting.contains(peer);
}

std::vector<Multiaddr> HolePuncher::ownAddresses() const { return state_->ownAddresses(); }

std::optional<std::string> HolePuncher::rememberedFailure(const PeerId& peer) const {
  return state_->remembered(peer);
}

}  // namespace qm::p2p
