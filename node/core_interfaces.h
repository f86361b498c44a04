#pragma once

// The node client's interfaces as the wallet library sees them: the handler a
// peer hands messages to, a peer, and the peer manager.
//
// A peer starts each handler operation and never waits for the returned
// future, so a slow handler never delays the peer. Only handleVersion,
// handleHeaders and handleBlockAnnouncement carry meaning in this system; the
// other five do nothing unless an implementer overrides them.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "node/msg_chain.h"
#include "node/msg_control.h"
#include "node/wire_frame.h"
#include "node/wire_primitives.h"
#include "platform/async/future.h"

namespace qm::node {

class ChainTipTracker;
struct PeerConfig;

// A peer as callers outside the node client see it. Its text form is its
// identity in logs and peer lists.
class PeerI {
 public:
  virtual ~PeerI() = default;
  // Completes when the connection has written the message; fails with the
  // connection's error, or ConnectionException "Peer is not connected".
  virtual Future<void> writeMessage(std::shared_ptr<const WireMessage> message) = 0;
  virtual std::string toString() const = 0;
  // The start height the node announced in the version message of its
  // handshake: none before that message arrived, and for a peer that is not
  // a Bitcoin node.
  virtual std::optional<std::int64_t> handshakeStartHeight() const { return std::nullopt; }
  // Its state's text form ("PeerState.ready"); "unknown" for a peer without
  // one.
  virtual std::string stateText() const { return "unknown"; }
};

class PeerHandlerI {
 public:
  virtual ~PeerHandlerI() = default;
  // Each "version" message, after the peer stored it and began its verack.
  virtual Future<void> handleVersion(std::shared_ptr<const MsgVersion> version) = 0;
  // Each "headers" message, with the peer it came from.
  virtual Future<void> handleHeaders(std::shared_ptr<const MsgHeaders> headers, std::shared_ptr<PeerI> peer) = 0;
  // Each block vector of an "inv" message.
  virtual Future<void> handleBlockAnnouncement(InvVect vector) = 0;
  // Each transaction vector of an "inv" message.
  virtual Future<void> handleTransactionAnnouncement(InvVect) { return makeReadyFuture(); }
  virtual Future<void> handleTransaction(std::shared_ptr<const MsgTx>) { return makeReadyFuture(); }
  virtual Future<void> handleBlock(std::shared_ptr<const MsgBlock>) { return makeReadyFuture(); }
  virtual Future<void> handleAddresses(std::shared_ptr<const MsgAddr>) { return makeReadyFuture(); }
  virtual Future<void> handleTransactionRejection(std::shared_ptr<const MsgReject>) { return makeReadyFuture(); }
};

class PeerManagerI {
 public:
  virtual ~PeerManagerI() = default;
  // Connects, handshakes and lists a peer of host:port; fails as the manager's
  // addPeer does.
  virtual Future<std::shared_ptr<PeerI>> addPeerByAddress(std::string host, std::uint16_t port,
                                                          std::shared_ptr<PeerHandlerI> handler,
                                                          PeerConfig config) = 0;
  // Shuts the peer of "host:port" down and unlists it; never fails.
  virtual Future<void> removePeer(std::string peerId) = 0;
  // The listed peers in order of addition.
  virtual std::vector<std::shared_ptr<PeerI>> getPeers() const = 0;
  virtual std::size_t healthyPeerCount() const = 0;
  virtual std::size_t peerCount() const = 0;
  virtual ChainTipTracker& chainTipTracker() = 0;
  virtual bool isShutdown() const = 0;
  // Only the first call does anything.
  virtual Future<void> shutdown() = 0;
};

}  // namespace qm::node
