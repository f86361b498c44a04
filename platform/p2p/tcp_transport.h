#pragma once

// The socket transport: TCP connections upgraded as peer-to-peer hosts do,
// multistream-select choosing "/noise", the Noise handshake binding the
// peer's identity, multistream-select choosing "/yamux/1.0.0", then Yamux
// carrying streams, each negotiated with multistream-select again.

#include <cstddef>
#include <memory>
#include <optional>

#include "platform/log/duration.h"
#include "platform/p2p/key_pair.h"
#include "platform/p2p/transport.h"
#include "platform/p2p/yamux.h"

namespace qm::net {
class Resolver;
class TcpConnection;
}

namespace qm::p2p {

struct TcpTransportSettings {
  Duration dialTimeout = Duration::seconds(10);
  // From the socket's opening to the multiplexer's start, either way; a
  // peer that stalls the handshake loses its connection. The dial time-out
  // when not set. (Also how long a peer may take to agree on a stream's
  // protocol.)
  std::optional<Duration> handshakeTimeout;
  Duration handshakeLimit() const { return handshakeTimeout.value_or(dialTimeout); }
  // Inbound connections still upgrading at once; more are closed at accept.
  std::size_t maxUpgradingInbound = 64;
  YamuxSettings yamux;
  // Names in "/dns4/…" and "/dns6/…" addresses; the system's when null.
  std::shared_ptr<net::Resolver> resolver;
  // Listeners let sockets of this user share their port, and every dial
  // leaves from the listen port of its family (a hole punch's as any
  // other): so what peers observe is how the translator in between maps
  // the listen port, the address a hole punch needs the other side to
  // dial. A dial whose four-tuple is taken (a connection to the same place
  // still open or closing) leaves from a port the system picks instead.
  // Off, every dial but the punch's leaves from a port the system picks.
  bool portReuse = false;
};

class ByteChannel;

// A socket as the byte channel the upgrade runs over.
std::shared_ptr<ByteChannel> tcpByteChannel(std::shared_ptr<net::TcpConnection> tcp);

// How a byte channel becomes a connection: multistream-select to "/noise",
// the handshake (the outbound side checking the peer it expects; an inbound
// side given one takes only that peer), "/yamux/1.0.0", then Yamux. The
// dialler sends Noise's first message with its proposal; Yamux is agreed in
// the handshake when the peer offers it there too, and otherwise proposed
// in the same write as Noise's last message.
struct ChannelUpgrade {
  std::shared_ptr<const KeyPair> identity;
  Direction direction = Direction::outbound;
  std::optional<PeerId> expected;
  Multiaddr remoteAddress;
  std::weak_ptr<ConnectionSink> sink;
  // How long a peer may take to agree on a stream's protocol.
  Duration negotiationTimeout = Duration::seconds(10);
  YamuxSettings yamux;
  std::string idPrefix = "tcp-";
  bool limited = false;
  // This host's port of the socket, when the channel is one.
  std::optional<std::uint16_t> localPort;
};
// The caller bounds the time and closes the channel on failure.
Future<std::shared_ptr<Connection>> upgradeByteChannel(std::shared_ptr<ByteChannel> channel, PeerId local,
                                                       ChannelUpgrade how);

class TcpTransport : public Transport {
 public:
  TcpTransport(std::shared_ptr<const KeyPair> identity, TcpTransportSettings settings = {});
  ~TcpTransport() override;

  // "/ip4/…/tcp/…" and "/ip6/…/tcp/…".
  bool canListen(const Multiaddr& address) const override;
  // Those and "/dns/…", "/dns4/…", "/dns6/…" with "/tcp/…", each with an
  // optional trailing "/p2p/<id>".
  bool canDial(const Multiaddr& address) const override;
  Future<Multiaddr> listen(const Multiaddr& address, const PeerId& local,
                           std::weak_ptr<ConnectionSink> sink) override;
  Future<std::shared_ptr<Connection>> dial(const Multiaddr& address, const PeerId& local, const PeerId& peer,
                                           std::weak_ptr<ConnectionSink> sink) override;
  void closeListeners() override;
  // "/ip4/…/tcp/…" and "/ip6/…/tcp/…" of a family this transport listens
  // on, with port reuse on.
  bool canPunch(const Multiaddr& address) const override;
  // The TCP simultaneous open: each address dialled from the listen port
  // of its family; a socket from one of them that the listener accepts in
  // the meantime is taken in place of the dial's.
  Future<std::shared_ptr<Connection>> punch(std::vector<Multiaddr> addresses, const PeerId& local,
                                            const PeerId& peer, Direction role, Future<void> go, Duration timeout,
                                            std::weak_ptr<ConnectionSink> sink) override;

  // Inbound connections upgrading now.
  std::size_t upgradingInbound() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace qm::p2p
