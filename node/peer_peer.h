#pragma once

// One Bitcoin node as the node client sees it. A peer owns the connection of
// its current connect attempt, performs the version handshake, answers pings,
// sends its own pings every ping interval, and keeps an unhealthy score that
// rises on every failure and falls on every answered ping; at the score limit
// the peer is `unhealthy` (the manager removes it at its next health check).
// Every message it does not handle itself goes to its handler, and only after
// the handshake completed.
//
// A peer is used for one connect attempt: after a failed connect it stays in
// `error` and refuses to connect again. Every timer runs on the loop's clock.
//
// Create with std::make_shared and use on one loop's thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "node/core_interfaces.h"
#include "node/peer_connection.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"
#include "platform/log/logger.h"

namespace qm::node {

enum class PeerState { disconnected, connecting, connected, handshaking, ready, unhealthy, disconnecting, error };
// "PeerState.ready", ...
std::string toString(PeerState state);

struct PeerConfig {
  Duration handshakeTimeout = Duration::seconds(10);
  Duration pingInterval = Duration::seconds(120);
  Duration pongTimeout = Duration::seconds(30);
  int maxUnhealthyScore = 10;
  // Carried for the caller; the version message always announces 70016.
  int protocolVersion = 70016;
  std::string userAgent = "/olvanenode:0.1.0/";
  // Carried for the caller; the version message always announces no relaying.
  bool relay = true;
  std::int64_t startHeight = 0;
};

class Peer : public PeerI, public std::enable_shared_from_this<Peer> {
 public:
  // Draws ping nonces, uniformly from 0 to 2^32 - 1.
  using NonceSource = std::function<std::uint32_t()>;

  // A peer in state `disconnected`. `connection` configures each connection
  // (a test's resolver); `nonces` defaults to the system's secure random.
  Peer(std::string host, std::uint16_t port, BitcoinNetwork network, std::shared_ptr<PeerHandlerI> handler,
       PeerConfig config, Logger& logger, PeerConnectionConfig connection = {}, NonceSource nonces = nullptr);
  ~Peer() override;
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  // Completes once the handshake has completed. Fails with ConnectionException
  // "Peer is already connected or connecting" unless disconnected, with the
  // connection's ConnectionException when TCP fails, and with
  // ConnectionException "Handshake failed" (the time-out or the write error as
  // cause) when the handshake does; the peer is then in `error`.
  Future<void> connect();
  // Completes when the connection has written the message. ConnectionException
  // "Peer is not connected" (score unchanged) unless connected; a send failure
  // raises the score by 1 and is passed on.
  Future<void> writeMessage(std::shared_ptr<const WireMessage> message) override;
  // Stops the timers, closes the connection and ends `disconnected`; does
  // nothing when already disconnected. Never fails. The score stays.
  Future<void> shutdown();

  PeerState state() const { return state_; }
  BroadcastStream<PeerState> stateStream() const { return states_.stream(); }
  // An event each time the peer becomes unhealthy.
  BroadcastStream<std::monostate> isUnhealthyStream() const { return unhealthy_.stream(); }
  // There is a connection and it is connected.
  bool connected() const;
  // Score below the limit and state neither `unhealthy` nor `error`.
  bool isHealthy() const;
  int unhealthyScore() const { return unhealthyScore_; }
  // The node's version message, once received.
  std::shared_ptr<const MsgVersion> remoteVersion() const { return remoteVersion_; }
  // When the TCP connection opened; absent when not connected.
  std::optional<DateTime> connectedAt() const { return connectedAt_; }
  // Whether any message arrived on the current connection.
  bool hasReceivedMessages() const { return messagesReceived_ > 0; }

  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  BitcoinNetwork network() const { return network_; }
  // "host:port"
  std::string id() const { return host_ + ":" + std::to_string(port_); }
  // "Peer(host:port, state: PeerState.ready, healthy: true)"
  std::string toString() const override;
  std::optional<std::int64_t> handshakeStartHeight() const override {
    if (!remoteVersion_) return std::nullopt;
    return static_cast<std::int64_t>(remoteVersion_->startHeight);
  }
  std::string stateText() const override { return node::toString(state_); }

 private:
  void setupConnectionListeners();
  Future<void> performHandshake();
  Future<void> waitForHandshakeCompletion();
  void handleIncomingMessage(const std::shared_ptr<WireMessage>& message);
  void handleVersionMessage(std::shared_ptr<const MsgVersion> version);
  void handleVerackMessage();
  void handlePingMessage(const MsgPing& ping);
  void handlePongMessage(const MsgPong& pong);
  void delegateToHandler(const std::shared_ptr<WireMessage>& message);
  void startPingPong();
  void sendPing();
  void increaseUnhealthyScore(int amount);
  void decreaseUnhealthyScore();
  void setState(PeerState state);
  Future<void> cleanup();

  std::string host_;
  std::uint16_t port_;
  BitcoinNetwork network_;
  std::shared_ptr<PeerHandlerI> handler_;
  PeerConfig config_;
  Logger& logger_;
  PeerConnectionConfig connectionConfig_;
  NonceSource nonces_;
  std::shared_ptr<PeerConnection> connection_;
  StreamSubscription<std::shared_ptr<WireMessage>> messageSubscription_;
  StreamSubscription<ConnectionState> stateSubscription_;
  StreamSubscription<std::shared_ptr<const NetworkException>> errorSubscription_;
  PeerState state_ = PeerState::disconnected;
  bool handshakeComplete_ = false;
  std::optional<DateTime> connectedAt_;
  int unhealthyScore_ = 0;
  std::shared_ptr<const MsgVersion> remoteVersion_;
  bool verackReceived_ = false;
  bool verackSent_ = false;
  std::int64_t messagesReceived_ = 0;
  Timer pingTimer_;
  Timer pongTimer_;
  Timer handshakeTimer_;
  Timer checkTimer_;
  std::map<std::uint32_t, DateTime> pendingPings_;
  StreamController<std::monostate> unhealthy_;
  StreamController<PeerState> states_;
};

}  // namespace qm::node
