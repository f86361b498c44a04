#include "platform/p2p/host.h"

#include <algorithm>

#include "platform/async/event_loop.h"
#include "platform/async/timer.h"
#include "platform/crypto/random.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "platform/p2p/autonat_v2.h"
#include "platform/p2p/circuit_relay.h"
#include "platform/p2p/hole_punch.h"
#include "platform/p2p/host_addresses.h"
#include "platform/p2p/identify.h"
#include "platform/p2p/p2p_errors.h"
#include "platform/p2p/varint.h"
#include "platform/p2p/transport.h"

namespace qm::p2p {

std::string directionName(Direction direction) { return direction == Direction::inbound ? "inbound" : "outbound"; }

Future<std::shared_ptr<Stream>> Connection::openStreamSending(std::vector<std::string> protocols, crypto::Bytes first) {
  const std::shared_ptr<Stream> stream = co_await openStream(std::move(protocols));
  try {
    co_await stream->write(std::move(first));
  } catch (...) {
    stream->reset();
    throw;
  }
  co_return stream;
}

namespace {

constexpr std::size_t kPingSize = 32;

Logger& hostLogger() { return Logger::get("P2PHost"); }

}  // namespace

class HostCore : public ConnectionSink, public std::enable_shared_from_this<HostCore> {
 public:
  explicit HostCore(HostOptions options)
      : options_(std::move(options)),
        loop_(EventLoop::currentOrThrow()),
        keyPair_(options_.keyPair()),
        manager_(options_.connectionManager()),
        peerStore_([loop = &loop_] { return loop->now(); },
                   [this](const PeerId& peer) { return connectionManager_.isProtected(peer); }) {}

  ~HostCore() override { closeAll(); }

  // ConnectionSink
  std::optional<std::string> selectProtocol(const std::vector<std::string>& offered,
                                            bool limitedConnection) override {
    for (const std::string& p : offered) {
      const auto it = handlers_.find(p);
      if (it != handlers_.end() && (!limitedConnection || it->second.onLimited)) return p;
    }
    return std::nullopt;
  }

  void inboundStream(std::shared_ptr<Stream> stream) override {
    const auto it = handlers_.find(stream->protocol());
    if (it == handlers_.end()) {
      stream->reset();
      return;
    }
    // A copy: the handler may replace itself.
    const StreamHandler handler = it->second.handler;
    handler(std::move(stream));
  }

  void inboundConnection(std::shared_ptr<Connection> connection) override { adopt(std::move(connection)); }
  std::shared_ptr<Connection> adoptConnection(std::shared_ptr<Connection> connection) {
    return adopt(std::move(connection));
  }

  void connectionClosed(const Connection& connection) override {
    const auto it = std::find_if(connections_.begin(), connections_.end(),
                                 [&](const Entry& e) { return e.connection.get() == &connection; });
    if (it == connections_.end()) return;
    const ConnectionEvent event{ConnectionEvent::Kind::closed, connection.remotePeer(), connection.id()};
    // Keep the connection alive until its own call returns.
    const std::shared_ptr<Connection> keep = it->connection;
    it->idleTimer.cancel();
    connections_.erase(it);
    toldAddresses_.erase(event.connectionId);
    addressBook_.forgetConnection(event.connectionId);
    events_.add(event);
  }

  void streamCountChanged(const Connection& connection) override {
    for (Entry& e : connections_) {
      if (e.connection.get() == &connection) {
        armIdle(e);
        return;
      }
    }
  }

  // Host operations
  Future<void> start() {
    if (started_) co_return;
    for (const std::string& kind : options_.unavailable()) {
      hostLogger().warning("The " + kind + " is not available; the host runs without it");
    }
    std::vector<Multiaddr> opened;
    std::vector<std::string> failures;
    for (const Multiaddr& address : options_.listenAddresses()) {
      std::shared_ptr<Transport> transport;
      for (const auto& t : options_.transports()) {
        if (t->canListen(address)) {
          transport = t;
          break;
        }
      }
      if (!transport) {
        failures.push_back(address.toText() + ": no transport listens there");
        continue;
      }
      try {
        const std::weak_ptr<ConnectionSink> sink = weak_from_this();
        Multiaddr bound = co_await transport->listen(address, keyPair_.peerId(), sink);
        opened.push_back(std::move(bound));
      } catch (const std::exception& e) {
        failures.push_back(address.toText() + ": " + errorText(e));
      }
    }
    if (opened.empty()) {
      std::string message = "No listener could be opened";
      for (const std::string& f : failures) message += "; " + f;
      throw StateError(message);
    }
    listenAddresses_ = std::move(opened);
    addressBook_.setListening(listenAddresses_);
    started_ = true;
    announced_ = addresses();
  }

  void stop() {
    for (const auto& t : options_.transports()) t->closeListeners();
    listenAddresses_.clear();
    addressBook_.setListening({});
    announced_.clear();
    started_ = false;
    closeAll();
  }

  std::vector<Multiaddr> addresses() const {
    if (!started_) return {};
    std::vector<Multiaddr> out = addressBook_.announced();
    for (const Multiaddr& a : relayAddresses_) {
      if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    }
    return out;
  }

  // Tells every connected peer when the set announced has changed.
  void noteAddressesChanged() {
    if (!started_) return;
    std::vector<Multiaddr> now = addresses();
    if (now == announced_) return;
    announced_ = std::move(now);
    if (!identify_) return;
    std::vector<PeerId> told;
    for (const Entry& e : connections_) {
      const PeerId& peer = e.connection->remotePeer();
      if (e.connection->isClosed() || std::find(told.begin(), told.end(), peer) != told.end()) continue;
      told.push_back(peer);
      unawaited(pushIdentify(e.connection, framedIdentify(e.connection->remoteAddress())));
    }
  }

  std::shared_ptr<Connection> openConnectionTo(const PeerId& peer) const {
    for (const Entry& e : connections_) {
      if (e.connection->remotePeer() == peer && !e.connection->isClosed() && !e.connection->limited()) {
        return e.connection;
      }
    }
    for (const Entry& e : connections_) {
      if (e.connection->remotePeer() == peer && !e.connection->isClosed()) return e.connection;
    }
    return nullptr;
  }

  Future<std::shared_ptr<Connection>> connect(PeerId peer) {
    if (auto open = openConnectionTo(peer)) co_return open;
    if (peer == keyPair_.peerId()) throw DialError("cannot dial self");
    // One dial per peer at a time: a second caller waits for the first.
    if (const auto pending = dialing_.find(peer); pending != dialing_.end()) {
      const Future<std::shared_ptr<Connection>> waiting = pending->second;
      co_return co_await waiting;
    }
    Completer<std::shared_ptr<Connection>> done;
    dialing_.emplace(peer, done.future());
    std::shared_ptr<Connection> connection;
    std::exception_ptr failure;
    try {
      connection = co_await dialAddresses(peer);
    } catch (...) {
      failure = std::current_exception();
    }
    dialing_.erase(peer);
    if (failure) {
      failedDials_.add(peer);
      done.completeError(failure);
      std::rethrow_exception(failure);
    }
    connection = adopt(std::move(connection));
    done.complete(connection);
    co_return connection;
  }

  // The addresses of `peer` dialled as a race: direct ones first, each
  // begun a moment after the one before (or at once when every earlier one
  // has failed), the circuit ones a little later, so that a translator that
  // drops what it cannot route holds up neither the others nor the relay;
  // each attempt has a time-out of its own. The first connection wins; one
  // that comes after it is closed.
  Future<std::shared_ptr<Connection>> dialAddresses(PeerId peer) {
    std::vector<Multiaddr> addresses = peerStore_.addresses(peer);
    if (addresses.empty()) throw DialError("no addresses known for " + peer.toText(), DialFailure::noRoute);
    co_return co_await raceAddresses(std::move(peer), std::move(addresses));
  }

  Future<std::shared_ptr<Connection>> raceAddresses(PeerId peer, std::vector<Multiaddr> addresses) {
    std::vector<std::shared_ptr<Transport>> transports = options_.transports();
    transports.insert(transports.end(), extraTransports_.begin(), extraTransports_.end());
    auto race = std::make_shared<DialRace>(keyPair_.peerId(), peer, weak_from_this());
    // Direct addresses first: a relayed connection is limited, and only
    // the way in when nothing else answers.
    for (const bool circuit : {false, true}) {
      for (const Multiaddr& a : addresses) {
        if (a.isCircuit() != circuit) continue;
        for (const auto& t : transports) {
          if (t->canDial(a)) {
            race->attempts.push_back(DialRace::Attempt{a, t, {}, false, DialFailure::other});
            break;
          }
        }
      }
    }
    if (race->attempts.empty()) {
      throw DialError("no transport dials the addresses of " + peer.toText(), DialFailure::noRoute);
    }
    DialRace::begin(race);
    const Future<std::shared_ptr<Connection>> won = race->done.future();
    co_return co_await won;
  }

  // A new connection to `peer` at one of `addresses` that no relay carries,
  // whatever is open already; not taken in (the caller adopts it).
  Future<std::shared_ptr<Connection>> dialDirect(PeerId peer, std::vector<Multiaddr> addresses) {
    std::erase_if(addresses, [](const Multiaddr& a) { return a.isCircuit(); });
    if (addresses.empty()) throw DialError("no direct address of " + peer.toText() + " to dial", DialFailure::noRoute);
    co_return co_await raceAddresses(std::move(peer), std::move(addresses));
  }

  // Whether a dial of `peer` (of any peer, without one) is under way.
  bool dialling(const std::optional<PeerId>& peer) const { return peer ? dialing_.contains(*peer) : !dialing_.empty(); }

  // What the peer of the connection told of its addresses through identify
  // on it, once read; empty when the connection is not known here, the peer
  // could not be identified or told none.
  Future<std::vector<Multiaddr>> identifiedAddresses(const std::string& connectionId) const {
    const auto it = toldAddresses_.find(connectionId);
    if (it == toldAddresses_.end()) return makeReadyFuture(std::vector<Multiaddr>{});
    return it->second;
  }

  struct DialRace : std::enable_shared_from_this<DialRace> {
    // Between two direct attempts, and before the first circuit one.
    static constexpr Duration kStagger = Duration::milliseconds(250);
    static constexpr Duration kCircuitDelay = Duration::milliseconds(500);
    // One attempt's longest wait.
    static constexpr Duration kAttemptLimit = Duration::seconds(10);
    struct Attempt {
      Multiaddr address;
      std::shared_ptr<Transport> transport;
      std::optional<std::string> failure;
      bool begun = false;
      DialFailure cause = DialFailure::other;
    };
    DialRace(PeerId l, PeerId p, std::weak_ptr<ConnectionSink> s)
        : local(std::move(l)), peer(std::move(p)), sink(std::move(s)) {}
    PeerId local;
    PeerId peer;
    std::weak_ptr<ConnectionSink> sink;
    std::vector<Attempt> attempts;
    std::size_t next = 0;
    int running = 0;
    Timer timer;
    Completer<std::shared_ptr<Connection>> done;

    // Begins the next attempt and sets the time of the one after it.
    static void begin(const std::shared_ptr<DialRace>& race) {
      race->timer.cancel();
      if (race->done.isCompleted() || race->next >= race->attempts.size()) return;
      const std::size_t index = race->next++;
      Attempt& attempt = race->attempts[index];
      attempt.begun = true;
      ++race->running;
      Future<std::shared_ptr<Connection>> dialling;
      try {
        dialling = attempt.transport->dial(attempt.address, race->local, race->peer, race->sink);
      } catch (...) {
        dialling = makeFailedFuture<std::shared_ptr<Connection>>(std::current_exception());
      }
      // A connection that comes after the race is settled (or after its
      // attempt's time-out) is not wanted. The race is held weakly: a dial
      // that never ends keeps nothing alive, and one that ends after the
      // race is gone came too late.
      const std::weak_ptr<DialRace> weak = race;
      dialling.onComplete([weak](const Future<std::shared_ptr<Connection>>& f) {
        if (f.hasError()) return;
        const auto r = weak.lock();
        if (r && !r->done.isCompleted()) return;
        const Future<std::shared_ptr<Connection>> winner = r ? r->done.future() : Future<std::shared_ptr<Connection>>();
        if (!winner.valid() || winner.hasError() || winner.get() != f.get()) f.get()->close();
      });
      qm::timeout(std::move(dialling), kAttemptLimit)
          .onComplete([weak, index](const Future<std::shared_ptr<Connection>>& f) {
            if (const auto r = weak.lock()) r->settle(index, f);
          });
      if (race->done.isCompleted() || race->next >= race->attempts.size()) return;
      const bool circuitNext = race->attempts[race->next].address.isCircuit();
      const bool circuitNow = attempt.address.isCircuit();
      const Duration wait = circuitNext && !circuitNow ? kCircuitDelay : kStagger;
      race->timer = Timer::oneShot(wait, [weak] {
        if (const auto r = weak.lock()) begin(r);
      });
    }

    void settle(std::size_t index, const Future<std::shared_ptr<Connection>>& f) {
      --running;
      if (done.isCompleted()) return;
      if (!f.hasError()) {
        timer.cancel();
        done.complete(f.get());
        return;
      }
      try {
        std::rethrow_exception(f.error());
      } catch (const std::exception& e) {
        attempts[index].failure = errorText(e);
        attempts[index].cause = dialFailureOf(e);
      } catch (...) {
        attempts[index].failure = "unknown error";
      }
      if (running > 0) return;
      if (next < attempts.size()) {
        // Nothing is under way: the next address need not wait its turn.
        begin(shared_from_this());
        return;
      }
      std::string failures;
      std::vector<DialFailure> causes;
      for (const Attempt& a : attempts) {
        if (!a.failure) continue;
        if (!failures.empty()) failures += "; ";
        failures += a.address.toText() + ": " + *a.failure;
        causes.push_back(a.cause);
      }
      done.completeError(DialError("could not dial " + peer.toText() + ": " + failures, combinedDialFailure(causes)));
    }
  };

  Future<std::shared_ptr<Stream>> newStream(PeerId peer, std::vector<std::string> protocols, StreamOptions options,
                                            crypto::Bytes firstWrite) {
    const std::shared_ptr<Connection> connection = co_await connect(peer);
    std::shared_ptr<Connection> chosen = connection;
    if (chosen->limited() && !options.runOnLimitedConnection && upgradePending_ && upgradePending_(peer)) {
      // A hole punch is under way: the stream waits for the direct
      // connection it brings (the caller's time-out bounds the wait).
      chosen = co_await directConnection(peer);
    }
    if (chosen->limited() && !options.runOnLimitedConnection) {
      // The relay's limits are for the hole punch and small frames; a
      // protocol that did not opt in would only run into them.
      throw DialError("only a limited relayed connection to " + peer.toText() + " is open; " +
                          (protocols.empty() ? std::string("the protocol") : protocols.front()) +
                          " needs a direct one",
                      DialFailure::relayOnly);
    }
    if (!firstWrite.empty()) co_return co_await chosen->openStreamSending(std::move(protocols), std::move(firstWrite));
    co_return co_await chosen->openStream(std::move(protocols));
  }

  // An open connection to `peer` that no relay carries.
  std::shared_ptr<Connection> directConnectionTo(const PeerId& peer) const {
    for (const Entry& e : connections_) {
      const Connection& c = *e.connection;
      if (c.remotePeer() == peer && !c.isClosed() && !c.remoteAddress().isCircuit()) return e.connection;
    }
    return nullptr;
  }

  Future<std::shared_ptr<Connection>> directConnection(const PeerId& peer) {
    if (auto open = directConnectionTo(peer)) return makeReadyFuture(std::move(open));
    Completer<std::shared_ptr<Connection>> waiting;
    directWaiters_[peer].push_back(waiting);
    return waiting.future();
  }

  void endDirectWait(const PeerId& peer, const std::string& why) {
    const auto it = directWaiters_.find(peer);
    if (it == directWaiters_.end()) return;
    const std::vector<Completer<std::shared_ptr<Connection>>> waiting = std::move(it->second);
    directWaiters_.erase(it);
    for (auto c : waiting) {
      if (!c.isCompleted()) c.completeError(DialError(why, DialFailure::relayOnly));
    }
  }

  void closeConnection(const std::string& id) {
    for (const Entry& e : connections_) {
      if (e.connection->id() == id) {
        const std::shared_ptr<Connection> keep = e.connection;
        keep->close();
        return;
      }
    }
  }

  std::vector<ConnectionInfo> connections(const std::optional<PeerId>& peer) const {
    std::vector<ConnectionInfo> out;
    for (const Entry& e : connections_) {
      const Connection& c = *e.connection;
      if (c.isClosed() || (peer && c.remotePeer() != *peer)) continue;
      out.push_back(ConnectionInfo{c.id(), c.remotePeer(), c.remoteAddress(), c.direction(), c.openedAt(),
                                   c.security(), c.multiplexer(), c.streamCount(), c.limited(), c.isClosed()});
    }
    return out;
  }

  Connectedness connectedness(const PeerId& peer) const {
    const auto connection = openConnectionTo(peer);
    if (!connection) return Connectedness::notConnected;
    return connection->limited() ? Connectedness::limited : Connectedness::connected;
  }

  void hangUp(const PeerId& peer) {
    std::vector<std::shared_ptr<Connection>> toClose;
    for (const Entry& e : connections_) {
      if (e.connection->remotePeer() == peer) toClose.push_back(e.connection);
    }
    for (const auto& c : toClose) c->close();
  }

  void closeAll() {
    std::vector<std::shared_ptr<Connection>> toClose;
    for (const Entry& e : connections_) toClose.push_back(e.connection);
    for (const auto& c : toClose) c->close();
  }

  HostOptions options_;
  EventLoop& loop_;
  const KeyPair& keyPair_;
  ConnectionManagerOption manager_;
  ConnectionManager connectionManager_;
  PeerStore peerStore_;
  struct Handler {
    StreamHandler handler;
    bool onLimited = false;
  };
  std::map<std::string, Handler> handlers_;
  StreamController<ConnectionEvent> events_;
  std::vector<Multiaddr> listenAddresses_;
  HostAddressBook addressBook_;
  std::vector<Multiaddr> relayAddresses_;
  std::vector<std::shared_ptr<Transport>> extraTransports_;
  // Whether a hole punch to the peer is under way (set by the hole puncher).
  std::function<bool(const PeerId&)> upgradePending_;
  std::map<PeerId, std::vector<Completer<std::shared_ptr<Connection>>>> directWaiters_;
  StreamController<Reachability> reachabilityEvents_;
  StreamController<PeerId> identified_;
  StreamController<PeerId> failedDials_;
  std::optional<Reachability> lastReachability_;
  // The set last announced, to tell when it changes.
  std::vector<Multiaddr> announced_;
  bool started_ = false;

 private:
  struct Entry {
    std::shared_ptr<Connection> connection;
    Timer idleTimer;
  };

  // Takes a new connection into the table (or, when one to the same peer
  // through the same connection object is there already, keeps that), tells
  // of it, applies the connection limit and starts its idle clock.
  std::shared_ptr<Connection> adopt(std::shared_ptr<Connection> connection) {
    for (const Entry& e : connections_) {
      if (e.connection == connection) return connection;
    }
    if (connection->isClosed()) return connection;
    connections_.push_back(Entry{connection, {}});
    // Known to be awaited before anyone hears of the connection.
    std::optional<Completer<std::vector<Multiaddr>>> told;
    if (identify_) {
      told.emplace();
      toldAddresses_[connection->id()] = told->future();
    }
    events_.add(ConnectionEvent{ConnectionEvent::Kind::opened, connection->remotePeer(), connection->id()});
    if (!connection->remoteAddress().isCircuit()) {
      if (const auto it = directWaiters_.find(connection->remotePeer()); it != directWaiters_.end()) {
        const std::vector<Completer<std::shared_ptr<Connection>>> waiting = std::move(it->second);
        directWaiters_.erase(it);
        for (auto c : waiting) {
          if (!c.isCompleted()) c.complete(connection);
        }
      }
    }
    armIdle(connections_.back());
    trim();
    if (told) {
      if (connection->isClosed()) {
        told->complete({});
      } else {
        unawaited(identifyPeer(weak_from_this(), connection, *told));
      }
    }
    return connection;
  }

  void armIdle(Entry& e) {
    e.idleTimer.cancel();
    if (e.connection->isClosed() || e.connection->streamCount() > 0) return;
    const std::weak_ptr<Connection> weak = e.connection;
    const std::weak_ptr<HostCore> self = weak_from_this();
    e.idleTimer = loop_.startTimer(manager_.idleTimeout, [weak, self] {
      const auto connection = weak.lock();
      const auto core = self.lock();
      if (!connection || !core || connection->isClosed() || connection->streamCount() > 0) return;
      if (core->connectionManager_.isProtected(connection->remotePeer())) return;
      connection->close();
    });
  }

  // Over the limit, the oldest unprotected connections close first.
  void trim() {
    std::size_t open = connections_.size();
    std::vector<std::shared_ptr<Connection>> toClose;
    for (const Entry& e : connections_) {
      if (open <= manager_.maxConnections) break;
      if (connectionManager_.isProtected(e.connection->remotePeer())) continue;
      toClose.push_back(e.connection);
      --open;
    }
    for (const auto& c : toClose) c->close();
  }

  // Asks the peer of a new connection who it is and keeps what it says,
  // once its key is the one its peer id stands for. A peer that does not
  // answer is only not identified.
  static Future<void> identifyPeer(std::weak_ptr<HostCore> weak, std::shared_ptr<Connection> connection,
                                   Completer<std::vector<Multiaddr>> told) {
    const PeerId peer = connection->remotePeer();
    std::vector<Multiaddr> addresses;
    try {
      std::vector<std::string> protocols{kIdentifyProtocol};
      const std::shared_ptr<Stream> stream = co_await connection->openStream(std::move(protocols));
      const IdentifyInfo info = co_await readIdentify(stream, true);
      stream->close();
      const auto core = weak.lock();
      if (!core) {
        told.complete({});
        co_return;
      }
      addresses = info.listenAddresses;
      core->takeIdentify(peer, info);
      if (info.observedAddress &&
          core->addressBook_.observe(*info.observedAddress, core->atListenPort(*connection, *info.observedAddress),
                                     connection->id())) {
        hostLogger().fine("Candidate address from " + peer.toText() + ": " + info.observedAddress->toText());
      }
      core->identified_.add(peer);
    } catch (const std::exception& e) {
      hostLogger().fine("Could not identify " + peer.toText() + ": " + errorText(e));
    }
    told.complete(std::move(addresses));
  }

  // Whether this host's end of `connection` is the listen port of the
  // family of `observed` (an inbound connection's always is; an outbound
  // one's is when it left from there): then the port a peer observed is
  // the translator's mapping of the listen port.
  bool atListenPort(const Connection& connection, const Multiaddr& observed) const {
    const std::optional<std::uint16_t> local = connection.localPort();
    if (!local || observed.empty()) return false;
    const std::string& family = observed.components()[0].protocol;
    for (const Multiaddr& listener : listenAddresses_) {
      const auto& c = listener.components();
      if (c.size() == 2 && c[0].protocol == family && c[1].protocol == "tcp" && c[1].value == std::to_string(*local)) {
        return true;
      }
    }
    return false;
  }

  // Keeps what a peer told of itself: its key, its addresses (added beside
  // those known, each for the identify time-to-live) and its protocols.
  void takeIdentify(const PeerId& peer, const IdentifyInfo& info) {
    if (!info.publicKey.empty()) peerStore_.setPublicKey(peer, info.publicKey);
    for (const Multiaddr& address : info.listenAddresses) peerStore_.addAddress(peer, address, identify_->addressTtl);
    if (!info.protocols.empty()) peerStore_.setProtocols(peer, info.protocols);
  }

  // The identify message as read from a stream: a varint length and the
  // message, then the end. FormatError for anything else, and for a key
  // that is not the one the peer's id stands for (a push may leave the key
  // out).
  static Future<IdentifyInfo> readIdentify(std::shared_ptr<Stream> stream, bool keyRequired) {
    crypto::Bytes received;
    for (;;) {
      crypto::Bytes chunk = co_await stream->read(kIdentifyMaxMessage);
      if (chunk.empty()) break;
      received.insert(received.end(), chunk.begin(), chunk.end());
      if (received.size() > kIdentifyMaxMessage + 4) throw FormatError("identify message too long");
    }
    std::size_t pos = 0;
    const std::uint64_t length = readVarint(received, pos, "identify message length");
    if (length != received.size() - pos) throw FormatError("identify message of the wrong length");
    IdentifyInfo info = decodeIdentify(crypto::ByteView(received).subspan(pos));
    if ((keyRequired || !info.publicKey.empty()) && peerIdOfPublicKey(info.publicKey) != stream->remotePeer()) {
      throw FormatError("the identify key is not the key of " + stream->remotePeer().toText());
    }
    co_return info;
  }

 public:
  // A peer's identify push: what it tells replaces nothing it told before;
  // the new addresses join the old, which expire by their time-to-live.
  static Future<void> receivePush(std::weak_ptr<HostCore> weak, std::shared_ptr<Stream> stream) {
    const PeerId peer = stream->remotePeer();
    try {
      const IdentifyInfo info = co_await readIdentify(stream, false);
      stream->close();
      if (const auto core = weak.lock()) {
        core->takeIdentify(peer, info);
        core->identified_.add(peer);
      }
    } catch (const std::exception& e) {
      stream->reset();
      hostLogger().fine("Identify push from " + peer.toText() + " not taken: " + errorText(e));
    }
  }

 private:
  static Future<void> pushIdentify(std::shared_ptr<Connection> connection, crypto::Bytes framed) {
    try {
      std::vector<std::string> protocols{kIdentifyPushProtocol};
      const std::shared_ptr<Stream> stream = co_await connection->openStream(std::move(protocols));
      co_await stream->write(std::move(framed));
      stream->close();
    } catch (const std::exception& e) {
      // A peer without identify push learns the addresses when it next asks.
      hostLogger().fine("Identify push to " + connection->remotePeer().toText() + " not sent: " + errorText(e));
    }
  }

  // Answers identify: this host's key, listen addresses and protocols.
 public:
  void answerIdentify(std::shared_ptr<Stream> stream) {
    std::optional<Multiaddr> seenAt;
    if (const auto connection = openConnectionTo(stream->remotePeer())) seenAt = connection->remoteAddress();
    unawaited(identifyAnswer(std::move(stream), framedIdentify(seenAt)));
  }

  // This host's key, announced addresses and protocols, and where it saw the
  // peer, length-prefixed.
  crypto::Bytes framedIdentify(const std::optional<Multiaddr>& seenAt) const {
    IdentifyInfo info;
    info.protocolVersion = kIdentifyProtocolVersion;
    info.agentVersion = identify_->agentVersion;
    info.publicKey = keyPair_.publicKeyProto();
    info.listenAddresses = addresses();
    for (const auto& [protocol, handler] : handlers_) info.protocols.push_back(protocol);
    // Only an address with a binary form can be told.
    if (seenAt && !seenAt->isCircuit() && seenAt->components().size() >= 2 &&
        (seenAt->components()[0].protocol == "ip4" || seenAt->components()[0].protocol == "ip6")) {
      info.observedAddress = *seenAt;
    }
    const crypto::Bytes message = encodeIdentify(info);
    crypto::Bytes framed;
    writeVarint(framed, message.size());
    framed.insert(framed.end(), message.begin(), message.end());
    return framed;
  }

  static Future<void> identifyAnswer(std::shared_ptr<Stream> stream, crypto::Bytes framed) {
    try {
      co_await stream->write(std::move(framed));
      stream->close();
    } catch (const std::exception&) {
      stream->reset();
    }
  }

 public:
  std::optional<IdentifyOption> identify_;

 private:
  std::vector<Entry> connections_;
  std::map<PeerId, Future<std::shared_ptr<Connection>>> dialing_;
  // By connection id, what its peer told of its addresses through identify.
  std::map<std::string, Future<std::vector<Multiaddr>>> toldAddresses_;
};

namespace {

Future<std::shared_ptr<Stream>> hostNewStream(std::shared_ptr<HostCore> core, PeerId peer,
                                              std::vector<std::string> protocols, StreamOptions options,
                                              crypto::Bytes firstWrite = {}) {
  co_return co_await core->newStream(std::move(peer), std::move(protocols), options, std::move(firstWrite));
}

Future<void> hostConnect(std::shared_ptr<HostCore> core, PeerId peer) { co_await core->connect(std::move(peer)); }

qm::Stream<PingResult> hostPingRounds(std::shared_ptr<HostCore> core, PeerId peer, Duration timeout) {
  std::vector<std::string> protocols{kPingProtocol};
  // Ping's frames are small: it runs over a limited connection too.
  const Future<std::shared_ptr<Stream>> opening =
      hostNewStream(core, peer, std::move(protocols), StreamOptions{.runOnLimitedConnection = true});
  const std::shared_ptr<Stream> stream = co_await qm::timeout(opening, timeout);
  try {
    for (;;) {
      const crypto::Bytes sent = crypto::secureRandomBytes(kPingSize);
      const Duration began = core->loop_.now();
      co_await stream->write(sent);
      crypto::Bytes echo;
      while (echo.size() < kPingSize) {
        const crypto::Bytes chunk = co_await stream->read(kPingSize - echo.size());
        if (chunk.empty()) break;
        echo.insert(echo.end(), chunk.begin(), chunk.end());
      }
      if (echo.size() < kPingSize) throw StreamResetError();
      // Named before yielding: the compiler destroys a temporary aggregate
      // in a co_yield twice.
      PingResult result;
      if (!std::equal(echo.begin(), echo.end(), sent.begin(), sent.end())) {
        result.error = "ping: the echo differs from what was sent";
      } else {
        result.roundTrip = core->loop_.now() - began;
      }
      co_yield result;
    }
  } catch (...) {
    stream->reset();
    throw;
  }
}

}  // namespace

Host::Host(HostOptions options) : core_(std::make_shared<HostCore>(std::move(options))) {
  // Every host answers ping: the echo of each 32-byte round until the end.
  core_->handlers_[kPingProtocol].onLimited = true;
  core_->handlers_[kPingProtocol].handler = [](std::shared_ptr<Stream> stream) {
    auto echo = [](std::shared_ptr<Stream> s) -> Future<void> {
      try {
        crypto::Bytes pending;
        for (;;) {
          crypto::Bytes chunk = co_await s->read(kPingSize - pending.size());
          if (chunk.empty()) break;
          pending.insert(pending.end(), chunk.begin(), chunk.end());
          if (pending.size() == kPingSize) {
            co_await s->write(std::exchange(pending, {}));
          }
        }
        s->close();
      } catch (const std::exception&) {
        s->reset();
      }
    };
    unawaited(echo(std::move(stream)));
  };
  core_->identify_ = core_->options_.identify();
  if (core_->identify_) {
    const std::weak_ptr<HostCore> weak = core_;
    // Identify runs on every connection, limited or not: it is how a peer
    // learns the addresses a hole punch needs.
    core_->handlers_[kIdentifyProtocol].onLimited = true;
    core_->handlers_[kIdentifyPushProtocol].onLimited = true;
    core_->handlers_[kIdentifyProtocol].handler = [weak](std::shared_ptr<Stream> stream) {
      if (auto core = weak.lock()) {
        core->answerIdentify(std::move(stream));
      } else {
        stream->reset();
      }
    };
    core_->handlers_[kIdentifyPushProtocol].handler = [weak](std::shared_ptr<Stream> stream) {
      unawaited(HostCore::receivePush(weak, std::move(stream)));
    };
  }
}

Host::~Host() {
  // The clients go first: they remove their handlers and leave their rounds.
  relaysIdentified_.cancel();
  core_->upgradePending_ = nullptr;
  punch_.reset();
  relay_.reset();
  autoNat_.reset();
  core_->closeAll();
}

const HostOptions& Host::options() const { return core_->options_; }
std::vector<std::string> Host::unavailableOptions() const { return core_->options_.unavailable(); }
Future<void> Host::start() {
  co_await core_->start();
  const bool withAutoNat = std::any_of(core_->options_.items().begin(), core_->options_.items().end(),
                                       [](const HostOption& o) { return std::holds_alternative<AutoNatOption>(o); });
  if (!relay_) {
    for (const HostOption& o : core_->options_.items()) {
      const auto* option = std::get_if<CircuitRelayOption>(&o);
      if (option == nullptr) continue;
      relay_ = std::make_unique<CircuitRelayClient>(*this, option->staticRelays);
      core_->extraTransports_.push_back(relay_->transport());
      // With AutoNAT, the first round's verdict decides: a public host
      // needs no relay. A relay identified while the verdict is unknown
      // may settle it (serving no AutoNAT, it can tell nothing).
      if (withAutoNat) {
        relay_->awaitVerdict();
        relaysIdentified_ = identifiedPeers().listen([this](const PeerId& peer) {
          if (!relay_ || !relay_->awaitingVerdict()) return;
          const std::vector<PeerId> relays = relay_->relays();
          if (std::find(relays.begin(), relays.end(), peer) != relays.end()) decideReservations();
        });
      }
      relay_->start();
      break;
    }
  }
  if (!punch_) {
    for (const HostOption& o : core_->options_.items()) {
      if (!std::holds_alternative<HolePunchingOption>(o)) continue;
      punch_ = std::make_unique<HolePuncher>(*this);
      core_->upgradePending_ = [puncher = punch_.get()](const PeerId& peer) { return puncher->upgrading(peer); };
      break;
    }
  }
  if (autoNat_) co_return;
  for (const HostOption& o : core_->options_.items()) {
    const auto* option = std::get_if<AutoNatOption>(&o);
    if (option == nullptr) continue;
    autoNat_ = std::make_unique<AutoNatClient>(*this);
    autoNat_->onRound([this] { noteAutoNatRound(); });
    autoNat_->runAmbient(option->firstProbeDelay, option->retryInterval, option->refreshInterval, option->ipv4Only,
                         option->serverWait);
    break;
  }
}

void Host::stop() {
  relaysIdentified_.cancel();
  core_->upgradePending_ = nullptr;
  punch_.reset();
  if (relay_) {
    std::erase(core_->extraTransports_, relay_->transport());
    relay_.reset();
  }
  autoNat_.reset();
  core_->lastReachability_.reset();
  core_->stop();
}

Reachability Host::reachability() const { return autoNat_ ? autoNat_->reachability() : Reachability::unknown; }

BroadcastStream<Reachability> Host::reachabilityChanges() const { return core_->reachabilityEvents_.stream(); }

void Host::noteAutoNatRound() {
  const Reachability now = reachability();
  decideReservations();
  if (core_->lastReachability_ == now) return;
  core_->lastReachability_ = now;
  hostLogger().info("Reachability: " + reachabilityName(now));
  core_->reachabilityEvents_.add(now);
}

void Host::decideReservations() {
  if (!relay_ || !autoNat_) return;
  const Reachability now = reachability();
  if (now == Reachability::publicReachable) {
    relay_->setWanted(false);
    return;
  }
  if (now == Reachability::privateOnly) {
    relay_->setWanted(true);
    return;
  }
  if (autoNat_->ambientRounds() == 0) return;
  if (autoNat_->lastRoundAskedAServer() || !relayMayTell()) relay_->setWanted(true);
}

bool Host::relayMayTell() const {
  for (const PeerId& relay : relay_->relays()) {
    if (core_->connectedness(relay) == Connectedness::notConnected) return true;
    const std::vector<std::string> told = core_->peerStore_.protocols(relay);
    if (told.empty() || std::find(told.begin(), told.end(), kAutoNatDialRequestProtocol) != told.end()) return true;
  }
  return false;
}

bool Host::isStarted() const { return core_->started_; }
const PeerId& Host::peerId() const { return core_->keyPair_.peerId(); }
std::vector<Multiaddr> Host::listenAddresses() const { return core_->listenAddresses_; }
std::vector<Multiaddr> Host::addresses() const { return core_->addresses(); }
std::vector<Multiaddr> Host::addressCandidates() const { return core_->addressBook_.candidates(); }
bool Host::mapsPerDestination() const { return core_->addressBook_.mapsPerDestination(); }

void Host::setNetworkInterfaces(std::shared_ptr<const NetworkInterfaces> interfaces) {
  core_->addressBook_.setInterfaces(std::move(interfaces));
  core_->noteAddressesChanged();
}

bool Host::confirmAddress(const Multiaddr& address) {
  if (!core_->addressBook_.confirm(address)) return false;
  core_->noteAddressesChanged();
  return true;
}

bool Host::withdrawAddress(const Multiaddr& address) {
  if (!core_->addressBook_.withdraw(address)) return false;
  core_->noteAddressesChanged();
  return true;
}

void Host::refreshAddresses() { core_->noteAddressesChanged(); }

void Host::setRelayAddresses(std::vector<Multiaddr> addresses) {
  core_->relayAddresses_ = std::move(addresses);
  core_->noteAddressesChanged();
}

void Host::addTransport(std::shared_ptr<Transport> transport) { core_->extraTransports_.push_back(std::move(transport)); }
std::weak_ptr<ConnectionSink> Host::connectionSink() const { return core_; }
void Host::adoptConnection(std::shared_ptr<Connection> connection) { core_->adoptConnection(std::move(connection)); }

std::shared_ptr<const KeyPair> Host::identity() const {
  for (const HostOption& o : core_->options_.items()) {
    if (const auto* option = std::get_if<IdentityOption>(&o)) return option->keyPair;
  }
  throw StateError("the host has no identity");
}

Future<void> Host::dial(const PeerId& peer, Duration timeout) {
  return qm::timeout(hostConnect(core_, peer), timeout);
}

Future<std::shared_ptr<Stream>> Host::newStream(const PeerId& peer, std::vector<std::string> protocols,
                                                 Duration timeout, StreamOptions options,
                                                 crypto::Bytes firstWrite) {
  return qm::timeout(hostNewStream(core_, peer, std::move(protocols), options, std::move(firstWrite)), timeout);
}

void Host::setHandler(const std::string& protocol, StreamHandler handler, StreamHandlerOptions options) {
  core_->handlers_[protocol] = HostCore::Handler{std::move(handler), options.runOnLimitedConnection};
}

void Host::removeHandler(const std::string& protocol) { core_->handlers_.erase(protocol); }

std::vector<std::string> Host::protocols() const {
  std::vector<std::string> out;
  for (const auto& [protocol, handler] : core_->handlers_) out.push_back(protocol);
  return out;
}

std::vector<ConnectionInfo> Host::connections(const std::optional<PeerId>& peer) const {
  return core_->connections(peer);
}

Connectedness Host::connectedness(const PeerId& peer) const { return core_->connectedness(peer); }
void Host::hangUp(const PeerId& peer) { core_->hangUp(peer); }
void Host::closeConnection(const std::string& id) { core_->closeConnection(id); }
Future<std::shared_ptr<Connection>> Host::directConnection(const PeerId& peer) { return core_->directConnection(peer); }
void Host::endDirectWait(const PeerId& peer, const std::string& why) { core_->endDirectWait(peer, why); }

Future<std::shared_ptr<Connection>> Host::dialDirect(const PeerId& peer, std::vector<Multiaddr> addresses,
                                                     Duration timeout) {
  const Future<std::shared_ptr<Connection>> dialling = core_->dialDirect(peer, std::move(addresses));
  const Future<std::shared_ptr<Connection>> bounded = qm::timeout(dialling, timeout);
  // A connection that comes after the time-out is nobody's.
  dialling.onComplete([bounded](const Future<std::shared_ptr<Connection>>& f) {
    if (!f.hasError() && bounded.isCompleted() && bounded.hasError()) f.get()->close();
  });
  return bounded;
}

bool Host::dialling(const std::optional<PeerId>& peer) const { return core_->dialling(peer); }
BroadcastStream<PeerId> Host::failedDials() const { return core_->failedDials_.stream(); }

Future<std::vector<Multiaddr>> Host::identifiedAddresses(const std::string& connectionId) const {
  return core_->identifiedAddresses(connectionId);
}
BroadcastStream<ConnectionEvent> Host::connectionEvents() const { return core_->events_.stream(); }
BroadcastStream<PeerId> Host::identifiedPeers() const { return core_->identified_.stream(); }
PeerStore& Host::peerStore() { return core_->peerStore_; }
ConnectionManager& Host::connectionManager() { return core_->connectionManager_; }

qm::Stream<PingResult> Host::ping(const PeerId& peer, Duration timeout) { return hostPingRounds(core_, peer, timeout); }

}  // namespace qm::p2p
