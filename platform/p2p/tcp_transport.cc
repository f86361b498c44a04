#include "platform/p2p/tcp_transport.h"

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/net/net_errors.h"
#include "platform/net/resolver.h"
#include "platform/net/tcp.h"
#include "platform/p2p/byte_channel.h"
#include "platform/p2p/multistream.h"
#include "platform/p2p/noise_channel.h"
#include "platform/p2p/p2p_errors.h"

namespace qm::p2p {

namespace {

std::atomic<std::uint64_t> tcpConnectionCounter{0};

class TcpByteChannel : public ByteChannel {
 public:
  explicit TcpByteChannel(std::shared_ptr<net::TcpConnection> tcp) : tcp_(std::move(tcp)) {}

  Future<std::optional<crypto::Bytes>> read() override {
    std::shared_ptr<net::TcpConnection> tcp = tcp_;
    std::optional<net::Chunk> chunk = co_await tcp->read();
    co_return chunk;
  }
  Future<void> write(crypto::Bytes bytes) override { return tcp_->write(std::move(bytes)); }
  void close() override { tcp_->close(); }

 private:
  std::shared_ptr<net::TcpConnection> tcp_;
};

struct TcpAddressParts {
  std::string host;
  std::uint16_t port = 0;
  bool named = false;
  // "dns4" and "dns6" name one family; "dns" takes either.
  std::optional<bool> ipv6Only;
  std::optional<PeerId> peer;
};

// A resolver that keeps one family of what another answers: "/dns4/" means
// the IPv4 addresses of the name, "/dns6/" its IPv6 ones.
class TcpFamilyResolver : public net::Resolver {
 public:
  TcpFamilyResolver(std::shared_ptr<net::Resolver> inner, bool ipv6) : inner_(std::move(inner)), ipv6_(ipv6) {}

  Future<std::vector<std::string>> resolve(std::string host) override {
    std::shared_ptr<net::Resolver> inner = inner_;
    const bool ipv6 = ipv6_;
    std::vector<std::string> all = co_await inner->resolve(host);
    std::vector<std::string> kept;
    for (std::string& a : all) {
      if ((a.find(':') != std::string::npos) == ipv6) kept.push_back(std::move(a));
    }
    if (kept.empty()) {
      throw net::SocketError(net::SocketError::Kind::hostLookup,
                             std::string("No ") + (ipv6 ? "IPv6" : "IPv4") + " address for '" + host + "'", {}, 0,
                             host);
    }
    co_return kept;
  }

 private:
  std::shared_ptr<net::Resolver> inner_;
  bool ipv6_;
};

std::optional<TcpAddressParts> tcpAddressParts(const Multiaddr& address, bool allowNames) {
  const auto& c = address.components();
  if (c.size() != 2 && c.size() != 3) return std::nullopt;
  TcpAddressParts parts;
  const std::string& kind = c[0].protocol;
  if (kind == "dns" || kind == "dns4" || kind == "dns6") {
    if (!allowNames) return std::nullopt;
    parts.named = true;
    if (kind != "dns") parts.ipv6Only = kind == "dns6";
  } else if (kind != "ip4" && kind != "ip6") {
    return std::nullopt;
  }
  if (c[1].protocol != "tcp") return std::nullopt;
  if (c.size() == 3) {
    if (c[2].protocol != "p2p") return std::nullopt;
    parts.peer = address.peerId();
  }
  parts.host = c[0].value;
  parts.port = static_cast<std::uint16_t>(std::stoul(c[1].value));
  return parts;
}

Multiaddr tcpAddressOf(const std::string& host, std::uint16_t port) {
  const std::string kind = host.find(':') == std::string::npos ? "ip4" : "ip6";
  return Multiaddr::fromText("/" + kind + "/" + host + "/tcp/" + std::to_string(port));
}

}  // namespace

std::shared_ptr<ByteChannel> tcpByteChannel(std::shared_ptr<net::TcpConnection> tcp) {
  return std::make_shared<TcpByteChannel>(std::move(tcp));
}

// One hole punch's socket: the first offered is kept, any later one closed.
struct TcpPunchWait {
  Completer<std::shared_ptr<net::TcpConnection>> done;
  bool settled = false;
  void offer(std::shared_ptr<net::TcpConnection> tcp) {
    if (settled) {
      tcp->close();
      return;
    }
    settled = true;
    done.complete(std::move(tcp));
  }
};

struct TcpTransport::State : std::enable_shared_from_this<TcpTransport::State> {
  std::shared_ptr<const KeyPair> identity;
  TcpTransportSettings settings;
  std::vector<std::shared_ptr<net::TcpListener>> listeners;
  std::size_t upgrading = 0;
  bool closed = false;
  // The hole punches under way, by the address text ("/ip4/…/tcp/…") their
  // peer's socket comes from.
  std::map<std::string, std::shared_ptr<TcpPunchWait>> punches;
};

namespace {

class TcpP2pConnection : public Connection, public std::enable_shared_from_this<TcpP2pConnection> {
 public:
  TcpP2pConnection(Direction direction, PeerId local, PeerId remote, Multiaddr remoteAddress,
                   std::weak_ptr<ConnectionSink> sink, Duration negotiationTimeout, const std::string& idPrefix,
                   bool limited, std::optional<std::uint16_t> localPort)
      : id_(idPrefix + std::to_string(++tcpConnectionCounter)),
        limited_(limited),
        localPort_(localPort),
        direction_(direction),
        local_(std::move(local)),
        remote_(std::move(remote)),
        remoteAddress_(std::move(remoteAddress)),
        openedAt_(EventLoop::currentOrThrow().wallNow()),
        sink_(std::move(sink)),
        negotiationTimeout_(negotiationTimeout) {}

  ~TcpP2pConnection() override {
    if (session_) session_->close();
  }

  void start(std::shared_ptr<BufferedReader> secured, const YamuxSettings& settings) {
    std::weak_ptr<TcpP2pConnection> weak = weak_from_this();
    YamuxSession::Events events;
    events.inboundStream = [weak](std::shared_ptr<YamuxStream> stream) {
      if (auto self = weak.lock()) {
        self->negotiateInbound(std::move(stream));
      } else {
        stream->reset();
      }
    };
    events.streamCountChanged = [weak] {
      auto self = weak.lock();
      if (!self) return;
      if (auto sink = self->sink_.lock()) sink->streamCountChanged(*self);
    };
    events.closed = [weak] {
      auto self = weak.lock();
      if (!self) return;
      self->closed_ = true;
      if (auto sink = self->sink_.lock()) sink->connectionClosed(*self);
    };
    session_ = std::make_shared<YamuxSession>(std::move(secured), direction_ == Direction::outbound, local_, remote_,
                                              settings, std::move(events));
    session_->start();
  }

  const std::string& id() const override { return id_; }
  const PeerId& remotePeer() const override { return remote_; }
  const Multiaddr& remoteAddress() const override { return remoteAddress_; }
  Direction direction() const override { return direction_; }
  DateTime openedAt() const override { return openedAt_; }
  const std::string& security() const override { return security_; }
  const std::string& multiplexer() const override { return multiplexer_; }
  bool limited() const override { return limited_; }
  std::optional<std::uint16_t> localPort() const override { return localPort_; }
  bool isClosed() const override { return closed_ || !session_ || session_->isClosed(); }
  std::size_t streamCount() const override { return session_ ? session_->streamCount() : 0; }

  Future<std::shared_ptr<Stream>> openStream(std::vector<std::string> protocols) override {
    if (isClosed()) throw StreamResetError();
    std::shared_ptr<YamuxStream> stream = session_->openStream();
    auto reader = std::make_shared<BufferedReader>(streamChannel(stream));
    const std::string chosen = co_await multistreamSelect(reader, std::move(protocols));
    stream->unread(reader->takeBuffered());
    stream->setProtocol(chosen);
    co_return std::shared_ptr<Stream>(std::move(stream));
  }

  // A lone protocol is proposed with the first bytes in one write: the
  // stream's first message costs no round trip of its own.
  Future<std::shared_ptr<Stream>> openStreamSending(std::vector<std::string> protocols, crypto::Bytes first) override {
    if (protocols.size() != 1) co_return co_await Connection::openStreamSending(std::move(protocols), std::move(first));
    if (isClosed()) throw StreamResetError();
    std::shared_ptr<YamuxStream> stream = session_->openStream();
    auto reader = std::make_shared<BufferedReader>(streamChannel(stream));
    try {
      const std::string chosen = co_await multistreamSelect(reader, std::move(protocols), std::move(first));
      stream->unread(reader->takeBuffered());
      stream->setProtocol(chosen);
    } catch (...) {
      // What was sent with the proposal must not be read as anything else.
      stream->reset();
      throw;
    }
    co_return std::shared_ptr<Stream>(std::move(stream));
  }

  void close() override {
    if (session_) session_->close();
  }

 private:
  void negotiateInbound(std::shared_ptr<YamuxStream> stream) {
    negotiate(weak_from_this(), sink_, std::move(stream), negotiationTimeout_, limited_);
  }

  static Future<void> negotiate(std::weak_ptr<TcpP2pConnection> weak, std::weak_ptr<ConnectionSink> weakSink,
                                std::shared_ptr<YamuxStream> stream, Duration limit, bool limited) {
    auto reader = std::make_shared<BufferedReader>(streamChannel(stream));
    std::function<bool(const std::string&)> accepts = [weakSink, limited](const std::string& protocol) {
      auto sink = weakSink.lock();
      return sink && sink->selectProtocol({protocol}, limited).has_value();
    };
    std::string chosen;
    try {
      Future<std::string> handled = multistreamHandle(reader, std::move(accepts));
      chosen = co_await qm::timeout(std::move(handled), limit);
    } catch (...) {
      // A peer that cannot agree on a protocol in time loses the stream,
      // not the connection.
      stream->reset();
      co_return;
    }
    stream->unread(reader->takeBuffered());
    stream->setProtocol(chosen);
    auto sink = weakSink.lock();
    if (!sink || weak.expired()) {
      stream->reset();
      co_return;
    }
    sink->inboundStream(std::move(stream));
  }

  std::string id_;
  bool limited_ = false;
  std::optional<std::uint16_t> localPort_;
  Direction direction_;
  PeerId local_;
  PeerId remote_;
  Multiaddr remoteAddress_;
  DateTime openedAt_;
  std::weak_ptr<ConnectionSink> sink_;
  Duration negotiationTimeout_;
  std::string security_ = kNoiseProtocolId;
  std::string multiplexer_ = kYamuxProtocolId;
  std::shared_ptr<YamuxSession> session_;
  bool closed_ = false;
};

}  // namespace

Future<std::shared_ptr<Connection>> upgradeByteChannel(std::shared_ptr<ByteChannel> channel, PeerId local,
                                                       ChannelUpgrade how) {
  auto raw = std::make_shared<BufferedReader>(std::move(channel));
  const bool outbound = how.direction == Direction::outbound;
  std::optional<NoiseSecured> secured;
  if (outbound) {
    // Each side offers one security protocol and one multiplexer, so the
    // dialler need not wait for the listener's yes before going on: Noise's
    // first message goes with the proposal of "/noise". Yamux is agreed in
    // the handshake with a listener that offers it there, and otherwise
    // proposed in the same write as Noise's last message. A listener that
    // refuses a proposal answers "na" before anything else; the upgrade
    // fails then and its caller closes the channel, so nothing sent behind
    // a refused proposal is ever read as the next step's bytes.
    NoiseOutboundStart start = noiseStartOutbound();
    std::vector<std::string> noise{kNoiseProtocolId};
    co_await multistreamSelect(raw, std::move(noise), std::move(start.firstMessage));
    NoiseMuxerOffer muxers{{kYamuxProtocolId}, multistreamOpening(kYamuxProtocolId)};
    secured = co_await noiseFinishOutbound(raw, std::move(start.handshake), *how.identity, how.expected,
                                           std::move(muxers));
  } else {
    std::function<bool(const std::string&)> noiseOnly = [](const std::string& p) { return p == kNoiseProtocolId; };
    co_await multistreamHandle(raw, std::move(noiseOnly));
    std::vector<std::string> muxers{kYamuxProtocolId};
    secured = co_await noiseSecureInbound(raw, *how.identity, std::move(muxers));
  }
  // An inbound side that knows whom to expect (a relayed connection, whose
  // relay named the dialler) takes nobody else.
  if (!outbound && how.expected && secured->remotePeer != *how.expected) {
    secured->channel->close();
    throw DialError("the peer is " + secured->remotePeer.toText() + ", not " + how.expected->toText());
  }
  auto securedReader = std::make_shared<BufferedReader>(secured->channel);
  // Agreed in the handshake, it can only be Yamux, the one offered.
  if (!secured->streamMuxer && outbound) {
    co_await multistreamAwaitAnswer(securedReader, kYamuxProtocolId);
  } else if (!secured->streamMuxer) {
    std::function<bool(const std::string&)> yamuxOnly = [](const std::string& p) { return p == kYamuxProtocolId; };
    co_await multistreamHandle(securedReader, std::move(yamuxOnly));
  }
  auto connection =
      std::make_shared<TcpP2pConnection>(how.direction, std::move(local), secured->remotePeer,
                                         std::move(how.remoteAddress), std::move(how.sink), how.negotiationTimeout,
                                         how.idPrefix, how.limited, how.localPort);
  connection->start(std::move(securedReader), how.yamux);
  co_return std::shared_ptr<Connection>(std::move(connection));
}

namespace {

Future<std::shared_ptr<Connection>> tcpUpgrade(std::shared_ptr<TcpTransport::State> state,
                                               std::shared_ptr<net::TcpConnection> tcp, Direction direction,
                                               PeerId local, std::optional<PeerId> expected, Multiaddr remoteAddress,
                                               std::weak_ptr<ConnectionSink> sink) {
  ChannelUpgrade how;
  how.identity = state->identity;
  how.direction = direction;
  how.expected = std::move(expected);
  how.remoteAddress = std::move(remoteAddress);
  how.sink = std::move(sink);
  how.negotiationTimeout = state->settings.handshakeLimit();
  how.yamux = state->settings.yamux;
  how.localPort = tcp->localPort();
  std::shared_ptr<ByteChannel> channel = tcpByteChannel(std::move(tcp));
  co_return co_await upgradeByteChannel(std::move(channel), std::move(local), std::move(how));
}

// The upgrade within the handshake time-out; on any failure the socket is
// closed, which also ends the upgrade's pending reads.
Future<std::shared_ptr<Connection>> tcpUpgradeBounded(std::shared_ptr<TcpTransport::State> state,
                                                      std::shared_ptr<net::TcpConnection> tcp, Direction direction,
                                                      PeerId local, std::optional<PeerId> expected,
                                                      Multiaddr remoteAddress, std::weak_ptr<ConnectionSink> sink) {
  Future<std::shared_ptr<Connection>> upgrading =
      tcpUpgrade(state, tcp, direction, std::move(local), std::move(expected), std::move(remoteAddress), std::move(sink));
  try {
    co_return co_await qm::timeout(std::move(upgrading), state->settings.handshakeLimit());
  } catch (...) {
    tcp->close();
    throw;
  }
}

Future<void> tcpAcceptInbound(std::shared_ptr<TcpTransport::State> state, std::shared_ptr<net::TcpConnection> tcp,
                              PeerId local, std::weak_ptr<ConnectionSink> sink) {
  ++state->upgrading;
  const Multiaddr from = tcpAddressOf(tcp->remoteAddress(), tcp->remotePort());
  std::shared_ptr<Connection> connection;
  try {
    connection = co_await tcpUpgradeBounded(state, tcp, Direction::inbound, std::move(local), std::nullopt, from, sink);
  } catch (...) {
    // A failed inbound upgrade concerns only that socket; it was closed.
  }
  --state->upgrading;
  if (!connection) co_return;
  auto target = sink.lock();
  if (!target || state->closed) {
    connection->close();
    co_return;
  }
  target->inboundConnection(std::move(connection));
}

Future<void> tcpAcceptLoop(std::shared_ptr<TcpTransport::State> state, std::shared_ptr<net::TcpListener> listener,
                           PeerId local, std::weak_ptr<ConnectionSink> sink) {
  for (;;) {
    std::shared_ptr<net::TcpConnection> tcp;
    try {
      tcp = co_await listener->accept();
    } catch (...) {
      co_return;  // the listener closed
    }
    if (state->closed) {
      tcp->close();
      co_return;
    }
    if (const auto punch = state->punches.find(tcpAddressOf(tcp->remoteAddress(), tcp->remotePort()).toText());
        punch != state->punches.end() && !punch->second->settled) {
      // The peer's half of a hole punch reached the listener first: the
      // punch upgrades it in its own role.
      punch->second->offer(std::move(tcp));
      continue;
    }
    if (state->upgrading >= state->settings.maxUpgradingInbound) {
      // Handshakes cost the listener memory and time: past the bound, a
      // new socket is closed at once and established peers are unaffected.
      tcp->close();
      continue;
    }
    tcpAcceptInbound(state, std::move(tcp), local, sink);
  }
}

// Dials `target` from the listen port; the socket, when the connect
// succeeds, goes to the punch (closed when another came first). A failed
// dial ends nothing: the peer's dial may still arrive.
Future<void> punchDial(std::shared_ptr<TcpPunchWait> wait, std::string localHost, std::uint16_t localPort,
                       TcpAddressParts target, Duration timeout) {
  try {
    std::shared_ptr<net::TcpConnection> tcp =
        co_await net::TcpConnection::connectFrom(localHost, localPort, target.host, target.port, timeout);
    wait->offer(std::move(tcp));
  } catch (const std::exception&) {
    // Refused, timed out, or the four-tuple taken by the peer's own
    // connection, which the listener then hands over.
  }
}

Future<std::shared_ptr<Connection>> tcpPunch(std::shared_ptr<TcpTransport::State> state,
                                             std::vector<Multiaddr> addresses, PeerId local, PeerId peer,
                                             Direction role, Future<void> go, Duration timeout,
                                             std::weak_ptr<ConnectionSink> sink) {
  auto wait = std::make_shared<TcpPunchWait>();
  struct Target {
    TcpAddressParts parts;
    std::string key;
    std::string localHost;
    std::uint16_t localPort = 0;
  };
  std::vector<Target> targets;
  for (const Multiaddr& address : addresses) {
    const auto parts = tcpAddressParts(address, false);
    if (!parts || (parts->peer && *parts->peer != peer)) continue;
    const bool ipv6 = parts->host.find(':') != std::string::npos;
    for (const auto& listener : state->listeners) {
      if ((listener->address().find(':') != std::string::npos) != ipv6) continue;
      Target t{*parts, tcpAddressOf(parts->host, parts->port).toText(), listener->address(), listener->port()};
      state->punches[t.key] = wait;
      targets.push_back(std::move(t));
      break;
    }
  }
  auto forget = [state, wait] {
    wait->settled = true;
    std::erase_if(state->punches, [&](const auto& entry) { return entry.second == wait; });
  };
  if (targets.empty()) {
    forget();
    throw DialError("no address of " + peer.toText() + " to punch a hole to");
  }
  std::shared_ptr<net::TcpConnection> tcp;
  try {
    co_await go;
    for (const Target& t : targets) unawaited(punchDial(wait, t.localHost, t.localPort, t.parts, timeout));
    tcp = co_await qm::timeout(wait->done.future(), timeout);
  } catch (const std::exception& e) {
    forget();
    throw DialError("hole punch to " + peer.toText() + " failed: " + errorText(e));
  }
  forget();
  const Multiaddr remote = tcpAddressOf(tcp->remoteAddress(), tcp->remotePort());
  co_return co_await tcpUpgradeBounded(state, tcp, role, std::move(local), std::move(peer), remote, std::move(sink));
}

// Whether a connect from the shared listen port failed for a reason a port
// the system picks does not have: the four-tuple (or the port) taken, a
// connection to the same place still open or in its closing wait, or a
// listener's own address that cannot reach the target. Any other failure
// (a refusal, an unreachable network, a time-out) would only come again,
// and costs the network another packet.
bool worthAnotherPort(const std::exception& e) {
  const auto* socket = dynamic_cast<const net::SocketError*>(&e);
  if (socket == nullptr) return false;
  const int code = socket->code();
  return code == EADDRINUSE || code == EADDRNOTAVAIL || code == EINVAL;
}

// The listener of the address family of `ip` (none without one).
std::shared_ptr<net::TcpListener> listenerFor(const TcpTransport::State& state, const std::string& ip) {
  const bool ipv6 = ip.find(':') != std::string::npos;
  for (const auto& listener : state.listeners) {
    if ((listener->address().find(':') != std::string::npos) == ipv6) return listener;
  }
  return nullptr;
}

// A dial from the listen port of the target's family, each address of a
// name in turn, all within the dial time-out: what the peer observes of it
// is the translator's mapping of the listen port. Where no listener of the
// family is open, or the connect from it fails for a reason another port
// may not have (worthAnotherPort), from a port the system picks.
Future<std::shared_ptr<net::TcpConnection>> tcpConnectFromListenPort(std::shared_ptr<TcpTransport::State> state,
                                                                     TcpAddressParts target,
                                                                     std::shared_ptr<net::Resolver> resolver) {
  EventLoop& loop = EventLoop::currentOrThrow();
  const Duration deadline = loop.now() + state->settings.dialTimeout;
  std::vector<std::string> hosts;
  if (target.named) {
    if (!resolver) resolver = net::systemResolver();
    Future<std::vector<std::string>> resolving = resolver->resolve(target.host);
    hosts = co_await qm::timeout(std::move(resolving), state->settings.dialTimeout);
  } else {
    hosts.push_back(target.host);
  }
  std::exception_ptr last;
  for (const std::string& host : hosts) {
    const Duration left = deadline - loop.now();
    if (left <= Duration()) break;
    const std::shared_ptr<net::TcpListener> listener = listenerFor(*state, host);
    try {
      if (!listener) co_return co_await net::TcpConnection::connect(host, target.port, left);
      try {
        co_return co_await net::TcpConnection::connectFrom(listener->address(), listener->port(), host, target.port,
                                                           left);
      } catch (const std::exception& e) {
        if (!worthAnotherPort(e)) throw;
      }
      co_return co_await net::TcpConnection::connect(host, target.port, deadline - loop.now());
    } catch (...) {
      last = std::current_exception();
    }
  }
  if (!last) {
    throw TimeoutError("Connecting to " + target.host + ":" + std::to_string(target.port) + " timed out",
                       state->settings.dialTimeout);
  }
  std::rethrow_exception(last);
}

}  // namespace

TcpTransport::TcpTransport(std::shared_ptr<const KeyPair> identity, TcpTransportSettings settings)
    : state_(std::make_shared<State>()) {
  if (!identity) throw ArgumentError("identity", "is required", "null");
  state_->identity = std::move(identity);
  state_->settings = std::move(settings);
}

TcpTransport::~TcpTransport() { closeListeners(); }

bool TcpTransport::canListen(const Multiaddr& address) const {
  const auto parts = tcpAddressParts(address, false);
  return parts && !parts->peer;
}

bool TcpTransport::canDial(const Multiaddr& address) const { return tcpAddressParts(address, true).has_value(); }

Future<Multiaddr> TcpTransport::listen(const Multiaddr& address, const PeerId& local,
                                       std::weak_ptr<ConnectionSink> sink) {
  const auto parts = tcpAddressParts(address, false);
  if (!parts || parts->peer) throw ArgumentError("address", "is not a TCP address to listen on", address.toText());
  std::shared_ptr<net::TcpListener> listener =
      net::TcpListener::bind(parts->host, parts->port, state_->settings.portReuse);
  state_->closed = false;
  state_->listeners.push_back(listener);
  const Multiaddr bound = tcpAddressOf(parts->host, listener->port());
  tcpAcceptLoop(state_, listener, local, std::move(sink));
  co_return bound;
}

Future<std::shared_ptr<Connection>> TcpTransport::dial(const Multiaddr& address, const PeerId& local,
                                                       const PeerId& peer, std::weak_ptr<ConnectionSink> sink) {
  const auto parts = tcpAddressParts(address, true);
  if (!parts) throw DialError(address.toText() + " is not a TCP address", DialFailure::noRoute);
  if (parts->peer && *parts->peer != peer) {
    throw DialError("the address " + address.toText() + " names another peer than " + peer.toText());
  }
  std::shared_ptr<State> state = state_;
  std::shared_ptr<net::Resolver> resolver = state->settings.resolver;
  if (parts->ipv6Only) {
    resolver = std::make_shared<TcpFamilyResolver>(resolver ? resolver : net::systemResolver(), *parts->ipv6Only);
  }
  std::shared_ptr<net::TcpConnection> tcp;
  try {
    if (state->settings.portReuse) {
      tcp = co_await tcpConnectFromListenPort(state, *parts, std::move(resolver));
    } else {
      tcp = co_await net::TcpConnection::connect(parts->host, parts->port, state->settings.dialTimeout,
                                                 std::move(resolver));
    }
  } catch (const std::exception& e) {
    throw DialError("could not connect to " + address.toText() + ": " + errorText(e), dialFailureOf(e));
  }
  co_return co_await tcpUpgradeBounded(state, tcp, Direction::outbound, local, peer, address.withoutPeerId(),
                                       std::move(sink));
}

void TcpTransport::closeListeners() {
  state_->closed = true;
  auto listeners = std::exchange(state_->listeners, {});
  for (auto& listener : listeners) listener->close();
}

std::size_t TcpTransport::upgradingInbound() const { return state_->upgrading; }

bool TcpTransport::canPunch(const Multiaddr& address) const {
  if (!state_->settings.portReuse) return false;
  const auto parts = tcpAddressParts(address, false);
  if (!parts) return false;
  const bool ipv6 = parts->host.find(':') != std::string::npos;
  return std::any_of(state_->listeners.begin(), state_->listeners.end(), [ipv6](const auto& listener) {
    return (listener->address().find(':') != std::string::npos) == ipv6;
  });
}

Future<std::shared_ptr<Connection>> TcpTransport::punch(std::vector<Multiaddr> addresses, const PeerId& local,
                                                        const PeerId& peer, Direction role, Future<void> go,
                                                        Duration timeout, std::weak_ptr<ConnectionSink> sink) {
  if (!state_->settings.portReuse) {
    return makeFailedFuture<std::shared_ptr<Connection>>(
        std::make_exception_ptr(DialError("the TCP listeners do not share their port; no hole can be punched")));
  }
  return tcpPunch(state_, std::move(addresses), local, peer, role, std::move(go), timeout, std::move(sink));
}

}  // namespace qm::p2p
