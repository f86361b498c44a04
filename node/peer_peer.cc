/*
 * Drives a peer through its states with coroutines for connect, handshake, write and shutdown, and
 * with callbacks from streams and timers. The connection's message stream feeds
 * handleIncomingMessage, which sets the handshake flags, answers pings, matches pongs, or passes
 * the message on to the handler. waitForHandshakeCompletion polls those flags, so the two paths
 * meet only through member state. Failed writes, stream errors and missed pongs raise one shared
 * score, and setState publishes each change of state. Coroutines hold a strong reference to the
 * peer while suspended, whereas callbacks hold weak ones.
 */
#include "node/peer_peer.h"

#include <algorithm>

#include "platform/async/event_loop.h"
#include "platform/crypto/random.h"
#include "platform/log/errors.h"

namespace qm::node {

std::string toString(PeerState state) {
  switch (state) {
    case PeerState::disconnected: return "PeerState.disconnected";
    case PeerState::connecting: return "PeerState.connecting";
    case PeerState::connected: return "PeerState.connected";
    case PeerState::handshaking: return "PeerState.handshaking";
    case PeerState::ready: return "PeerState.ready";
    case PeerState::unhealthy: return "PeerState.unhealthy";
    case PeerState::disconnecting: return "PeerState.disconnecting";
    case PeerState::error: return "PeerState.error";
  }
  // Reached only by a value outside the enumerators, such as one made by a cast. Without a default
  // case the compiler can warn when a new state is missing above.
  return "PeerState.error";
}

Peer::Peer(std::string host, std::uint16_t port, BitcoinNetwork network, std::shared_ptr<PeerHandlerI> handler,
           PeerConfig config, Logger& logger, PeerConnectionConfig connection, NonceSource nonces)
    : host_(std::move(host)),
      port_(port),
      network_(network),
      handler_(std::move(handler)),
      config_(std::move(config)),
      logger_(logger),
      connectionConfig_(std::move(connection)),
      nonces_(std::move(nonces)) {
  // An empty function is replaced here, so sendPing can call nonces_ without a check; calling an
  // empty std::function would throw.
  if (!nonces_) nonces_ = [] { return static_cast<std::uint32_t>(crypto::secureRandomUniform(0xFFFFFFFFu)); };
}

Peer::~Peer() {
  pingTimer_.cancel();
  pongTimer_.cancel();
  handshakeTimer_.cancel();
  checkTimer_.cancel();
}

// Asks the connection itself rather than state_, so it can be true while the peer is handshaking,
// ready or unhealthy.
bool Peer::connected() const { return connection_ && connection_->state() == ConnectionState::connected; }

bool Peer::isHealthy() const {
  // The score alone is not enough: a lost connection adds just 2, so a peer in error may still be
  // at 2 of 10.
  return unhealthyScore_ < config_.maxUnhealthyScore && state_ != PeerState::unhealthy && state_ != PeerState::error;
}

std::string Peer::toString() const {
  // The qualified name is needed because the member toString hides the free function inside the
  // class.
  return "Peer(" + id() + ", state: " + qm::node::toString(state_) + ", healthy: " + (isHealthy() ? "true" : "false") +
         ")";
}

void Peer::setState(PeerState state) {
  // Listeners hear of changes only; setting the same state again, as connect() does after a failed
  // handshake, publishes nothing.
  if (state == state_) return;
  logger_.fine("Peer state changed: " + qm::node::toString(state_) + " -> " + qm::node::toString(state));
  // Assigned before the event goes out, so a listener that reads state() sees the new value.
  state_ = state;
  if (!states_.isClosed()) states_.add(state);
}

Future<void> Peer::connect() {
  if (state_ != PeerState::disconnected) throw ConnectionException("Peer is already connected or connecting");
  // Keeps the peer alive across the co_awaits below, since the coroutine frame otherwise holds
  // only a raw this pointer.
  auto self = shared_from_this();
  setState(PeerState::connecting);
  logger_.info("Connecting to peer " + id() + "...");
  // C++ forbids co_await inside a catch handler, so the exception is kept here and the
  // asynchronous cleanup runs after the block.
  std::exception_ptr failure;
  try {
    connection_ = std::make_shared<PeerConnection>(host_, port_, network_, logger_, connectionConfig_);
    // Subscribed before the connection opens, so that events raised while it is opening are not
    // missed.
    setupConnectionListeners();
    auto opening = connection_->connect();
    co_await opening;
    connectedAt_ = loopNow();
    setState(PeerState::connected);
    auto handshake = performHandshake();
    co_await handshake;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logger_.warning("Failed to connect to peer: " + errorText(failure));
    setState(PeerState::error);
    // The connection is closed before the caller sees the failure. cleanup() leaves state_ alone,
    // so the peer remains in error.
    auto cleaning = cleanup();
    co_await cleaning;
    std::rethrow_exception(failure);
  }
}

void Peer::setupConnectionListeners() {
  // The peer owns the connection whose streams hold these callbacks; capturing a strong pointer
  // would form a cycle that keeps both alive.
  std::weak_ptr<Peer> weak = weak_from_this();
  messageSubscription_ = connection_->messageStream().listen(
      [weak](const std::shared_ptr<WireMessage>& message) {
        if (auto self = weak.lock()) self->handleIncomingMessage(message);
      },
      [weak](std::exception_ptr error) {
        if (auto self = weak.lock()) {
          self->logger_.warning("Message stream error: " + errorText(error));
          self->increaseUnhealthyScore(1);
        }
      });
  stateSubscription_ = connection_->stateStream().listen([weak](const ConnectionState& state) {
    auto self = weak.lock();
    if (!self) return;
    self->logger_.fine("Connection state changed: " + qm::node::toString(state));
    // Applies to a close that the peer did not ask for; cleanup() cancels this subscription before
    // it closes the connection itself.
    if (state == ConnectionState::disconnected || state == ConnectionState::error) self->setState(PeerState::error);
  });
  errorSubscription_ = connection_->errorStream().listen([weak](const std::shared_ptr<const NetworkException>& error) {
    auto self = weak.lock();
    if (!self) return;
    self->logger_.warning("Connection error: " + error->toString());
    self->increaseUnhealthyScore(2);
    // The score is raised first, so a lost connection that also reaches the limit passes through
    // unhealthy and ends in error.
    if (dynamic_cast<const ConnectionLostException*>(error.get()) != nullptr) self->setState(PeerState::error);
  });
}

Future<void> Peer::performHandshake() {
  auto self = shared_from_this();
  setState(PeerState::handshaking);
  logger_.info("Starting Bitcoin protocol handshake...");
  std::exception_ptr failure;
  try {
    // The receiver is the node's dotted IPv4 address; a host name fails here.
    auto version = std::make_shared<const MsgVersion>(NetworkAddress::ipv4(host_, port_),
                                                      NetworkAddress::ipv4("0.0.0.0", 0),
                                                      static_cast<std::uint32_t>(config_.startHeight), config_.userAgent);
    auto writing = writeMessage(version);
    co_await writing;
    logger_.fine("Sent version message");
    auto waiting = waitForHandshakeCompletion();
    co_await waiting;
    // Opens the gate in delegateToHandler before ready is published, so a listener that reacts to
    // ready finds the peer already forwarding messages.
    handshakeComplete_ = true;
    setState(PeerState::ready);
    startPingPong();
    logger_.info("Bitcoin protocol handshake completed successfully");
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logger_.warning("Handshake failed: " + errorText(failure));
    setState(PeerState::error);
    // Only reports the failure, with the original exception as its cause; connect() catches it and
    // does the cleanup.
    throw ConnectionException("Handshake failed", failure);
  }
}

Future<void> Peer::waitForHandshakeCompletion() {
  auto self = shared_from_this();
  Completer<void> done;
  std::weak_ptr<Peer> weak = self;
  const Duration limit = config_.handshakeTimeout;
  // Two timers race for one completion, and whichever wins cancels the other. The copies of done
  // share the same result, and the isCompleted() checks keep it from being completed twice.
  handshakeTimer_ = Timer::oneShot(limit, [weak, done, limit]() mutable {
    if (auto peer = weak.lock()) peer->checkTimer_.cancel();
    if (!done.isCompleted()) {
      done.completeError(std::make_exception_ptr(ConnectionTimeoutException("Handshake timeout after " + limit.toString())));
    }
  });
  // Polls the flags set by the message handlers. If the last one is set 230 ms after the start,
  // the tick at about 300 ms notices it.
  checkTimer_ = Timer::periodic(Duration::milliseconds(100), [weak, done]() mutable {
    auto peer = weak.lock();
    if (!peer) return;
    // Our own verack must have left too: the node may ignore messages sent
    // before it has seen it.
    if (peer->remoteVersion_ && peer->verackReceived_ && peer->verackSent_) {
      peer->checkTimer_.cancel();
      peer->handshakeTimer_.cancel();
      if (!done.isCompleted()) done.complete();
    }
  });
  auto waiting = done.future();
  co_await waiting;
}

void Peer::handleIncomingMessage(const std::shared_ptr<WireMessage>& message) {
  const std::string command(message->command());
  // Counted before dispatch, so a message whose handling fails still makes hasReceivedMessages()
  // true.
  ++messagesReceived_;
  logger_.fine("Received " + command + " message from peer");
  try {
    if (command == MsgVersion::kCommand) {
      auto version = std::dynamic_pointer_cast<const MsgVersion>(message);
      if (!version) throw StateError("version message of an unexpected type");
      handleVersionMessage(std::move(version));
    } else if (command == MsgVerAck::kCommand) {
      handleVerackMessage();
    } else if (command == MsgPing::kCommand) {
      auto ping = std::dynamic_pointer_cast<const MsgPing>(message);
      if (!ping) throw StateError("ping message of an unexpected type");
      handlePingMessage(*ping);
    } else if (command == MsgPong::kCommand) {
      auto pong = std::dynamic_pointer_cast<const MsgPong>(message);
      if (!pong) throw StateError("pong message of an unexpected type");
      handlePongMessage(*pong);
    } else {
      delegateToHandler(message);
    }
  } catch (const std::exception& e) {
    logger_.warning("Error handling " + command + " message: " + errorText(e));
    // Costs one point per failing message. delegateToHandler catches its own handler errors, so
    // those are not charged a second time here.
    increaseUnhealthyScore(1);
  }
}

void Peer::handleVersionMessage(std::shared_ptr<const MsgVersion> version) {
  logger_.fine("Received version message: protocol=" + std::to_string(version->version) +
               ", agent=" + version->userAgent);
  // Stored as a copy because the pointer is moved into the handler at the end. The handler gets
  // the version before the handshake is complete, unlike the messages in delegateToHandler.
  remoteVersion_ = version;
  std::weak_ptr<Peer> weak = weak_from_this();
  auto writing = writeMessage(std::make_shared<const MsgVerAck>());
  // The write is not awaited, as this runs inside a stream callback. If it fails, verackSent_
  // stays false and the handshake ends by time-out.
  writing.onComplete([weak](const Future<void>& sent) {
    auto self = weak.lock();
    if (!self) return;
    if (sent.hasError()) {
      self->logger_.warning("Failed to send verack: " + errorText(sent.error()));
    } else {
      self->verackSent_ = true;
      self->logger_.fine("Sent verack message");
    }
  });
  auto handled = handler_->handleVersion(std::move(version));
  ignore(handled);
}

void Peer::handleVerackMessage() {
  logger_.fine("Received verack message");
  verackReceived_ = true;
}

void Peer::handlePingMessage(const MsgPing& ping) {
  logger_.fine("Received ping message with nonce: " + std::to_string(ping.nonce));
  std::weak_ptr<Peer> weak = weak_from_this();
  // The pong must carry the ping's nonce unchanged, because the sender matches the reply by it.
  auto writing = writeMessage(std::make_shared<const MsgPong>(ping.nonce));
  writing.onComplete([weak](const Future<void>& sent) {
    auto self = weak.lock();
    if (!self) return;
    if (sent.hasError()) {
      self->logger_.warning("Failed to send pong: " + errorText(sent.error()));
    } else {
      self->logger_.fine("Sent pong response");
    }
  });
}

void Peer::handlePongMessage(const MsgPong& pong) {
  logger_.fine("Received pong message with nonce: " + std::to_string(pong.nonce));
  // Our nonces are 32 bits wide but the pong's field is wider. Without the range check the cast
  // would wrap: 4294967301, which is 2^32 + 5, would become 5 and match a pending ping 5.
  const auto it = pong.nonce >= 0 && pong.nonce <= 0xFFFFFFFF ? pendingPings_.find(static_cast<std::uint32_t>(pong.nonce))
                                                              : pendingPings_.end();
  if (it != pendingPings_.end()) {
    const Duration rtt = loopNow().difference(it->second);
    pendingPings_.erase(it);
    logger_.fine("Ping response time: " + std::to_string(rtt.inMilliseconds()) + "ms");
    // Only a pong that matches a pending ping earns a point back.
    decreaseUnhealthyScore();
  }
  pongTimer_.cancel();
  pongTimer_ = Timer();
}

void Peer::delegateToHandler(const std::shared_ptr<WireMessage>& message) {
  // Messages that arrive before the handshake is complete are dropped without a penalty.
  if (!handshakeComplete_) return;
  const std::string command(message->command());
  try {
    if (command == MsgTx::kCommand) {
      // The handler's future is not awaited here or below, so the catch sees only what is thrown
      // during the call itself.
      ignore(handler_->handleTransaction(std::dynamic_pointer_cast<const MsgTx>(message)));
    } else if (command == MsgInv::kCommand) {
      auto inv = std::dynamic_pointer_cast<const MsgInv>(message);
      if (!inv) return;
      // One inv may announce many items. Each transaction or block gets its own handler call, and
      // other types are skipped.
      for (const InvVect& vector : inv->inventory) {
        if (vector.type == InvVect::kTx) {
          ignore(handler_->handleTransactionAnnouncement(vector));
        } else if (vector.type == InvVect::kBlock) {
          ignore(handler_->handleBlockAnnouncement(vector));
        }
      }
    } else if (command == MsgBlock::kCommand) {
      ignore(handler_->handleBlock(std::dynamic_pointer_cast<const MsgBlock>(message)));
    } else if (command == MsgHeaders::kCommand) {
      auto headers = std::dynamic_pointer_cast<const MsgHeaders>(message);
      if (!headers) return;
      // Passes this peer along, so the handler knows which node sent the headers.
      ignore(handler_->handleHeaders(std::move(headers), shared_from_this()));
    } else if (command == MsgAddr::kCommand) {
      ignore(handler_->handleAddresses(std::dynamic_pointer_cast<const MsgAddr>(message)));
    } else if (command == MsgReject::kCommand) {
      ignore(handler_->handleTransactionRejection(std::dynamic_pointer_cast<const MsgReject>(message)));
    }
  } catch (const std::exception& e) {
    logger_.warning("Handler error for " + command + ": " + errorText(e));
    increaseUnhealthyScore(1);
  }
}

void Peer::startPingPong() {
  std::weak_ptr<Peer> weak = weak_from_this();
  // Cancels an earlier timer first, so that at most one ping loop runs.
  pingTimer_.cancel();
  pingTimer_ = Timer::periodic(config_.pingInterval, [weak] {
    if (auto self = weak.lock()) self->sendPing();
  });
}

void Peer::sendPing() {
  if (!connected() || state_ != PeerState::ready) return;
  const std::uint32_t nonce = nonces_();
  // Recorded before the write starts, so the measured round trip includes the time spent sending.
  pendingPings_[nonce] = loopNow();
  std::weak_ptr<Peer> weak = weak_from_this();
  auto writing = writeMessage(std::make_shared<const MsgPing>(static_cast<std::int64_t>(nonce)));
  writing.onComplete([weak, nonce](const Future<void>& sent) {
    auto self = weak.lock();
    if (!self) return;
    if (sent.hasError()) {
      self->logger_.warning("Failed to send ping: " + errorText(sent.error()));
      self->pendingPings_.erase(nonce);
      // Comes on top of the 1 that writeMessage adds for a failed send, making 3 in total; a write
      // refused because the peer is not connected costs only these 2.
      self->increaseUnhealthyScore(2);
      return;
    }
    self->logger_.fine("Sent ping with nonce: " + std::to_string(nonce));
    self->pongTimer_.cancel();
    // The time-out runs from the completed write, not from the creation of the ping. There is one
    // pong timer for the whole peer, so each written ping replaces the previous one's; with the
    // defaults, 30 seconds end well before the next ping at 120.
    self->pongTimer_ = Timer::oneShot(self->config_.pongTimeout, [weak, nonce] {
      auto peer = weak.lock();
      if (!peer) return;
      peer->logger_.warning("Pong timeout for nonce: " + std::to_string(nonce));
      peer->pendingPings_.erase(nonce);
      // With the default limit of 10, four missed pongs in a row take a score of 0 through 3, 6
      // and 9 to 12, and the fourth marks the peer unhealthy.
      peer->increaseUnhealthyScore(3);
    });
  });
}

void Peer::increaseUnhealthyScore(int amount) {
  unhealthyScore_ += amount;
  logger_.fine("Unhealthy score increased by " + std::to_string(amount) + " to " + std::to_string(unhealthyScore_));
  // The score may go on rising past the limit, but the state check keeps an already unhealthy peer
  // from raising the event again.
  if (unhealthyScore_ >= config_.maxUnhealthyScore && state_ != PeerState::unhealthy) {
    logger_.warning("Peer marked as unhealthy (score: " + std::to_string(unhealthyScore_) + ")");
    setState(PeerState::unhealthy);
    if (!unhealthy_.isClosed()) unhealthy_.add(std::monostate{});
  }
}

void Peer::decreaseUnhealthyScore() {
  // The upper clamp drops any excess over the limit at once. From 12 with a limit of 10, the first
  // answered ping gives 10, still unhealthy, and the second gives 9, which recovers.
  unhealthyScore_ = std::clamp(unhealthyScore_ - 1, 0, config_.maxUnhealthyScore);
  logger_.fine("Unhealthy score decreased by 1 to " + std::to_string(unhealthyScore_));
  if (unhealthyScore_ < config_.maxUnhealthyScore && state_ == PeerState::unhealthy) {
    logger_.info("Peer recovered from unhealthy state");
    // The limit can be reached before the handshake is done, so the state to return to depends on
    // that flag.
    setState(handshakeComplete_ ? PeerState::ready : PeerState::connected);
  }
}

Future<void> Peer::writeMessage(std::shared_ptr<const WireMessage> message) {
  // Thrown before the try block, so a refused write does not change the score.
  if (!connected()) throw ConnectionException("Peer is not connected");
  auto self = shared_from_this();
  // A local reference keeps the connection alive during the send, even if cleanup() clears
  // connection_ meanwhile.
  auto connection = connection_;
  // Copied now because the message is moved into the connection, while the log lines afterwards
  // still need its command.
  const std::string command(message->command());
  std::exception_ptr failure;
  try {
    auto sending = connection->sendMessage(std::move(message));
    co_await sending;
    logger_.fine("Sent " + command + " message to peer");
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    logger_.warning("Failed to send " + command + " message: " + errorText(failure));
    increaseUnhealthyScore(1);
    std::rethrow_exception(failure);
  }
}

Future<void> Peer::shutdown() {
  // A peer in error does not stop here: it goes through cleanup and ends disconnected.
  if (state_ == PeerState::disconnected) co_return;
  auto self = shared_from_this();
  setState(PeerState::disconnecting);
  logger_.info("Shutting down peer connection...");
  auto cleaning = cleanup();
  co_await cleaning;
  setState(PeerState::disconnected);
  logger_.info("Peer connection shutdown complete");
}

// Shared by a failed connect() and shutdown(). It changes neither state_ nor the score; the
// callers set the state around it.
Future<void> Peer::cleanup() {
  auto self = shared_from_this();
  pingTimer_.cancel();
  pingTimer_ = Timer();
  pongTimer_.cancel();
  pongTimer_ = Timer();
  // Must come before the close below; otherwise the connection's own disconnected event would put
  // a peer that is shutting down into error.
  messageSubscription_.cancel();
  stateSubscription_.cancel();
  errorSubscription_.cancel();
  // Detaches the connection before waiting, so connected() turns false at once and a second
  // cleanup() during the wait finds nothing to close.
  if (auto connection = std::exchange(connection_, nullptr)) {
    auto closing = connection->close();
    co_await closing;
  }
  // What belonged to the old connection is reset once the close has finished, so remoteVersion()
  // and connectedAt() are empty afterwards.
  handshakeComplete_ = false;
  remoteVersion_.reset();
  verackReceived_ = false;
  verackSent_ = false;
  pendingPings_.clear();
  connectedAt_.reset();
  messagesReceived_ = 0;
}

}  // namespace qm::node
