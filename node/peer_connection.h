#pragma once

// The node client's TCP connection to one Bitcoin node, used for one connect
// attempt. Received bytes go through a MessageProcessor and come out as
// messages on the message stream; writers queue messages by priority and wait
// until the send loop has written them. State changes and failures are
// published on broadcast streams (delivered asynchronously).
//
// The socket is released whenever the connection ends, whoever ends it. The
// idle send loop waits for the queue's wake-up rather than polling, which
// keeps the order of sending and adds no delay.
//
// Create with std::make_shared: its loops keep the connection alive while they
// run. Use on one loop's thread.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "node/network_processor.h"
#include "node/peer_errors.h"
#include "node/peer_queue.h"
#include "node/wire_frame.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/log/duration.h"
#include "platform/log/logger.h"
#include "platform/net/resolver.h"
#include "platform/net/tcp.h"

namespace qm::node {

enum class ConnectionState { disconnected, connecting, connected, disconnecting, error };
// "ConnectionState.connected", ...
std::string toString(ConnectionState state);

struct PeerConnectionConfig {
  Duration connectTimeout = Duration::seconds(10);
  Duration writeTimeout = Duration::seconds(30);
  Duration sendLoopStopWait = Duration::seconds(5);
  // How long a connection may go without an answer from the node before the
  // system ends it (TcpConnection::endWhenSilentFor): on a link gone silent,
  // 20 s after the node's last answer while nothing is sent, 20 s after the
  // first bytes left unanswered otherwise, so about 40 s at the most. None:
  // the system's own retransmission limit (some 15 minutes).
  std::optional<Duration> silentLinkBound = Duration::seconds(20);
  MessageQueueConfig queue;
  // Name resolution; the system's when null.
  std::shared_ptr<net::Resolver> resolver;
};

class PeerConnection : public std::enable_shared_from_this<PeerConnection> {
 public:
  PeerConnection(std::string host, std::uint16_t port, BitcoinNetwork network, Logger& logger,
                 PeerConnectionConfig config = {});
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  // Opens the socket and starts the send loop. Fails with ConnectionException
  // "Connection already in progress or established" unless disconnected, and
  // with ConnectionException "Failed to connect to host:port" (state error)
  // when the socket does not open within the connect time-out.
  Future<void> connect();
  // Completes when `message` has been written. Fails with ConnectionException
  // "Not connected to peer" unless connected, else with
  // MessageProcessingException "Failed to queue message" around the cause.
  Future<void> sendMessage(std::shared_ptr<const WireMessage> message);
  // Ends the connection and releases the socket; never fails.
  Future<void> disconnect();
  // disconnect(), then closes the queue and the three streams.
  Future<void> close();

  BroadcastStream<std::shared_ptr<WireMessage>> messageStream() const { return messages_.stream(); }
  BroadcastStream<ConnectionState> stateStream() const { return states_.stream(); }
  BroadcastStream<std::shared_ptr<const NetworkException>> errorStream() const { return errors_.stream(); }

  ConnectionState state() const { return state_; }
  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  // "PeerConnection(host:port, state: ConnectionState.x)"
  std::string toString() const;

 private:
  void setState(ConnectionState state);
  void startSendLoop();
  static Future<void> runSendLoop(std::shared_ptr<PeerConnection> self);
  static Future<void> runReadLoop(std::shared_ptr<PeerConnection> self, std::shared_ptr<net::TcpConnection> socket);
  Future<void> sendMessageDirect(std::shared_ptr<const WireMessage> message);
  void onDataReceived(const net::Chunk& chunk);
  void onSocketError(std::exception_ptr error);
  void onSocketClosed();
  void releaseSocket();
  template <class E>
  std::shared_ptr<const NetworkException> emitError(E error) {
    auto shared = std::make_shared<const E>(std::move(error));
    // After close() the streams are gone; a late failure is still thrown to its caller.
    if (!errors_.isClosed()) errors_.add(shared);
    return shared;
  }

  std::string host_;
  std::uint16_t port_;
  BitcoinNetwork network_;
  PeerConnectionConfig config_;
  Logger& logger_;
  std::shared_ptr<net::TcpConnection> socket_;
  ConnectionState state_ = ConnectionState::disconnected;
  MessageProcessor messageProcessor_;
  MessageQueue outboundQueue_;
  bool sendLoopRunning_ = false;
  bool sendLoopStarted_ = false;
  Completer<void> sendLoopFinished_;
  Completer<void> stopSending_;
  StreamController<std::shared_ptr<WireMessage>> messages_;
  StreamController<ConnectionState> states_;
  StreamController<std::shared_ptr<const NetworkException>> errors_;
};

}  // namespace qm::node
