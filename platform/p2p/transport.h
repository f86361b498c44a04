#pragma once

// What a transport gives the host: secured, multiplexed connections to
// authenticated peers, each opening streams negotiated for a protocol. The
// in-memory network and the TCP transport both plug in here; the host keeps
// the handlers, the peer store, the connection manager and ping above them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"
#include "platform/p2p/p2p_errors.h"
#include "platform/p2p/multiaddr.h"
#include "platform/p2p/peer_id.h"
#include "platform/p2p/stream.h"

namespace qm::p2p {

class Connection {
 public:
  virtual ~Connection() = default;
  // Unique within the host for the host's lifetime.
  virtual const std::string& id() const = 0;
  virtual const PeerId& remotePeer() const = 0;
  virtual const Multiaddr& remoteAddress() const = 0;
  virtual Direction direction() const = 0;
  virtual DateTime openedAt() const = 0;
  virtual const std::string& security() const = 0;
  virtual const std::string& multiplexer() const = 0;
  // A connection through a relay with limits on what it may carry.
  virtual bool limited() const { return false; }
  virtual bool isClosed() const = 0;
  virtual std::size_t streamCount() const = 0;
  // The port of this host's end of the socket under the connection, where
  // one is (none for a connection carried by another, such as a relayed
  // one): a peer's word on where it saw this host names that port's
  // mapping.
  virtual std::optional<std::uint16_t> localPort() const { return std::nullopt; }

  // Opens a stream for the first of `protocols` the peer takes.
  // ProtocolNotSupportedError when it takes none; StreamResetError when the
  // connection goes first.
  virtual Future<std::shared_ptr<Stream>> openStream(std::vector<std::string> protocols) = 0;
  // As openStream, with `first` written to the stream once it is open. A
  // connection that negotiates may send it with a lone proposal, before
  // the peer's answer (it saves a round trip; a peer that refuses the
  // protocol never takes it as data).
  virtual Future<std::shared_ptr<Stream>> openStreamSending(std::vector<std::string> protocols, crypto::Bytes first);
  virtual void close() = 0;
};

// The host as a transport sees it. Every call comes on the host's loop.
class ConnectionSink {
 public:
  virtual ~ConnectionSink() = default;
  // The first of `offered` this host has a handler for (on a limited
  // connection, one whose handler opted in to run there).
  virtual std::optional<std::string> selectProtocol(const std::vector<std::string>& offered,
                                                    bool limitedConnection) = 0;
  // A stream the peer opened, its protocol chosen by selectProtocol.
  virtual void inboundStream(std::shared_ptr<Stream> stream) = 0;
  // An inbound connection accepted by a listener (an outbound one comes back
  // from dial).
  virtual void inboundConnection(std::shared_ptr<Connection> connection) = 0;
  virtual void connectionClosed(const Connection& connection) = 0;
  // A connection's number of open streams changed.
  virtual void streamCountChanged(const Connection& connection) = 0;
};

class Transport {
 public:
  virtual ~Transport() = default;
  virtual bool canListen(const Multiaddr& address) const = 0;
  virtual bool canDial(const Multiaddr& address) const = 0;
  // Listens at `address` for `local`; answers the address bound (a port or
  // number 0 replaced). Fails when the listener cannot open.
  virtual Future<Multiaddr> listen(const Multiaddr& address, const PeerId& local,
                                   std::weak_ptr<ConnectionSink> sink) = 0;
  // A connection to `peer` at `address`; DialError when refused or when the
  // peer at the address is another one.
  virtual Future<std::shared_ptr<Connection>> dial(const Multiaddr& address, const PeerId& local, const PeerId& peer,
                                                   std::weak_ptr<ConnectionSink> sink) = 0;
  // Stops every listener of this transport.
  virtual void closeListeners() = 0;

  // A hole punch to `peer` (DCUtR): from the moment of the call a socket
  // that reaches a listener from one of `addresses` is kept for it; once
  // `go` completes, each address is dialled from the listen port, so that
  // the two sides' dials meet in one connection. The first socket either
  // way is upgraded in `role` whoever opened it (outbound: the client of
  // the security handshake), and must be `peer`. DialError when none came
  // within `timeout` after `go`, or when `go` fails; this default dials
  // nothing.
  virtual Future<std::shared_ptr<Connection>> punch(std::vector<Multiaddr> /*addresses*/, const PeerId& /*local*/,
                                                    const PeerId& /*peer*/, Direction /*role*/, Future<void> /*go*/,
                                                    Duration /*timeout*/, std::weak_ptr<ConnectionSink> /*sink*/) {
    return makeFailedFuture<std::shared_ptr<Connection>>(
        std::make_exception_ptr(DialError("this transport does not punch holes")));
  }
  // Whether punch() can use `address`.
  virtual bool canPunch(const Multiaddr& /*address*/) const { return false; }
};

}  // namespace qm::p2p
