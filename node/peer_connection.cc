/*
 * Runs one TCP connection with two coroutine loops: one reads chunks and publishes the messages
 * found in them, the other takes queued messages and writes them one at a time. connect() starts
 * both, and they share state_ and socket_ with the public calls. Clearing socket_ tells the read
 * loop that the connection has ended, while state_, sendLoopRunning_ and stopSending_ end the send
 * loop. Paths that end the connection release the socket before they publish the final state.
 * Messages can be sent only once connected, and close() comes last.
 */
#include "node/peer_connection.h"

#include "platform/async/event_loop.h"

namespace qm::node {

// The return after the switch covers a value outside the enumerators, which would otherwise run
// off the end of the function.
std::string toString(ConnectionState state) {
  switch (state) {
    case ConnectionState::disconnected:
      return "ConnectionState.disconnected";
    case ConnectionState::connecting:
      return "ConnectionState.connecting";
    case ConnectionState::connected:
      return "ConnectionState.connected";
    case ConnectionState::disconnecting:
      return "ConnectionState.disconnecting";
    case ConnectionState::error:
      return "ConnectionState.error";
  }
  return "ConnectionState.error";
}

namespace {
// Rethrowing is the way to look inside an exception_ptr. The pointer must not be null, as
// rethrow_exception requires.
std::string failureText(const std::exception_ptr& e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return errorText(x);
  } catch (...) {
    return "unknown error";
  }
}
}  // namespace

// The queue takes its settings from config_, not from the parameter, which has been moved from by
// then. This works because config_ is declared before outboundQueue_ in the class.
PeerConnection::PeerConnection(std::string host, std::uint16_t port, BitcoinNetwork network, Logger& logger,
                               PeerConnectionConfig config)
    : host_(std::move(host)),
      port_(port),
      network_(network),
      config_(std::move(config)),
      logger_(logger),
      messageProcessor_(logger, network),
      outboundQueue_(logger, config_.queue) {
  // The listeners capture the logger's address and not `this`, so they do not depend on the
  // connection's lifetime; the logger has to outlive them.
  Logger* log = &logger_;
  outboundQueue_.droppedStream().listen(
      [log](const QueuedMessage& m) { log->warning("Message dropped from queue: " + m.command()); }).detach();
  outboundQueue_.expiredStream().listen(
      [log](const QueuedMessage& m) { log->warning("Message expired in queue: " + m.command()); }).detach();
}

PeerConnection::~PeerConnection() { releaseSocket(); }

std::string PeerConnection::toString() const {
  return "PeerConnection(" + host_ + ":" + std::to_string(port_) + ", state: " + qm::node::toString(state_) + ")";
}

// Setting the current state again does nothing, so listeners never get the same state twice in a
// row. state_ changes before the event goes out, and it still changes after close(), when there is
// no stream left to publish on.
void PeerConnection::setState(ConnectionState state) {
  if (state == state_) return;
  logger_.fine("Connection state changed: " + qm::node::toString(state_) + " -> " + qm::node::toString(state));
  state_ = state;
  if (!states_.isClosed()) states_.add(state);
}

// May be called repeatedly: the first call leaves socket_ null and later ones do nothing. The null
// also makes the read loop drop whatever arrives afterwards.
void PeerConnection::releaseSocket() {
  if (socket_) {
    socket_->close();
    socket_.reset();
  }
}

// Only `disconnected` is accepted, so after a failed attempt the state `error` blocks another
// connect() until disconnect() has run. The refusal goes to the caller alone, not to the error
// stream.
Future<void> PeerConnection::connect() {
  if (state_ != ConnectionState::disconnected) {
    throw ConnectionException("Connection already in progress or established");
  }
  // Keeps the object alive while the coroutine is suspended, even if the caller lets go of its
  // pointer.
  auto self = shared_from_this();
  setState(ConnectionState::connecting);
  const std::string where = host_ + ":" + std::to_string(port_);
  logger_.info("Connecting to " + where + "...");
  std::exception_ptr failure;
  try {
    auto opening = net::TcpConnection::connect(host_, port_, config_.connectTimeout, config_.resolver);
    auto socket = co_await opening;
    // The state may have changed during the wait. This socket was not yet in socket_, so
    // disconnect() could not close it and it is closed here. connect() then completes without an
    // error although nothing is connected.
    if (state_ != ConnectionState::connecting) {
      // disconnect() ran while the socket was opening.
      socket->close();
      co_return;
    }
    socket_ = socket;
    // A node may send nothing for minutes, and a link that goes down sends
    // nothing at all: the system ends the connection once the node has
    // answered nothing for the bound, so the peer is known gone.
    if (config_.silentLinkBound) socket->endWhenSilentFor(*config_.silentLinkBound);
    // socket_ must be set before this, because the read loop quits as soon as socket_ differs from
    // its own socket. The future can be ignored since the loop catches its own failures.
    ignore(runReadLoop(self, socket));
    // Must come before startSendLoop(): the send loop runs only while the state is `connected` and
    // would otherwise end at its first check.
    setState(ConnectionState::connected);
    startSendLoop();
    logger_.info("Connected to " + where);
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    releaseSocket();
    ConnectionException error("Failed to connect to " + where, failure);
    setState(ConnectionState::error);
    // emitError takes its argument by value, so the stream gets a copy and the same error can
    // still be thrown to the caller.
    emitError(error);
    throw error;
  }
}

// Static, with both pointers passed by value, so that the connection and the socket outlive each
// suspension.
Future<void> PeerConnection::runReadLoop(std::shared_ptr<PeerConnection> self,
                                         std::shared_ptr<net::TcpConnection> socket) {
  try {
    while (true) {
      auto reading = socket->read();
      auto chunk = co_await reading;
      if (self->socket_ != socket) co_return;  // this side ended the connection
      if (!chunk) {
        self->onSocketClosed();
        co_return;
      }
      self->onDataReceived(*chunk);
    }
  } catch (...) {
    // Once this side has released the socket, a failing read is the expected end of the loop and
    // is not reported.
    if (self->socket_ == socket) self->onSocketError(std::current_exception());
  }
}

// An error result, such as a checksum mismatch, is published and the connection goes on. An
// exception from the processing ends it and puts two errors on the stream: the one emitted here
// and the ConnectionLostException from onSocketError.
void PeerConnection::onDataReceived(const net::Chunk& chunk) {
  try {
    for (auto& result : messageProcessor_.processData(ByteView(chunk))) {
      if (result.message) {
        logger_.fine("Received " + std::string(result.message->command()) + " message");
        if (!messages_.isClosed()) messages_.add(result.message);
      } else if (result.error) {
        logger_.warning("Message processing error: " + *result.error);
        emitError(MessageProcessingException(*result.error));
      }
    }
  } catch (...) {
    auto error = std::current_exception();
    logger_.severe("Fatal error processing received data", failureText(error));
    emitError(MessageProcessingException("Fatal processing error", std::nullopt, error));
    onSocketError(error);
  }
}

void PeerConnection::onSocketError(std::exception_ptr error) {
  logger_.warning("Socket error: " + failureText(error));
  emitError(ConnectionLostException("Socket error", error));
  releaseSocket();
  setState(ConnectionState::error);
}

// A close by the peer is not an error, so nothing goes to the error stream. An idle send loop is
// not woken here; close() ends its wait by closing the queue.
void PeerConnection::onSocketClosed() {
  logger_.info("Socket closed by peer");
  // Released here too: a later disconnect() finds `disconnected` and does nothing.
  releaseSocket();
  setState(ConnectionState::disconnected);
}

// The wait ends when the send loop settles the entry or the queue fails it. A failed write puts
// three errors on the stream: one from sendMessageDirect, one from the send loop and the one
// emitted here.
Future<void> PeerConnection::sendMessage(std::shared_ptr<const WireMessage> message) {
  if (state_ != ConnectionState::connected) throw ConnectionException("Not connected to peer");
  const std::string command(message->command());
  auto queued = outboundQueue_.enqueue(message, MessagePriorityHelper::getPriority(command));
  logger_.fine("Queued " + command + " message for sending");
  std::exception_ptr failure;
  try {
    co_await queued;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    MessageProcessingException error("Failed to queue message", command, failure);
    emitError(error);
    throw error;
  }
}

// sendLoopRunning_ must be true before the loop first checks it. sendLoopStarted_ is never cleared
// and tells disconnect() that there is a loop to wait for.
void PeerConnection::startSendLoop() {
  sendLoopRunning_ = true;
  sendLoopStarted_ = true;
  logger_.info("Starting send loop...");
  ignore(runSendLoop(shared_from_this()));
}

Future<void> PeerConnection::runSendLoop(std::shared_ptr<PeerConnection> self) {
  while (self->sendLoopRunning_ && self->state_ == ConnectionState::connected) {
    auto entry = self->outboundQueue_.dequeue();
    if (!entry) {
      // Waiting on the queue alone would leave an idle loop asleep during disconnect();
      // stopSending_ is the second way to wake it.
      std::vector<Future<void>> wakeUps{self->outboundQueue_.whenNotEmpty(), self->stopSending_.future()};
      auto woken = firstOf(wakeUps);
      try {
        co_await woken;
      } catch (...) {
        break;  // the queue closed
      }
      // The wake-up may have been the stop signal, so the loop conditions are checked again before
      // anything is dequeued.
      continue;
    }
    std::exception_ptr failure;
    try {
      auto sending = self->sendMessageDirect(entry->message);
      // Waiting for each write before the next dequeue keeps frames whole and in order, and lets a
      // more urgent message queued meanwhile go next.
      co_await sending;
      entry->completer.complete();
    } catch (...) {
      failure = std::current_exception();
    }
    if (failure) {
      // The writer of this entry learns of the failure first, then the connection is given up.
      // Entries still queued stay there until the queue is closed.
      entry->completer.completeError(failure);
      self->logger_.severe("Send loop error", failureText(failure));
      self->emitError(ConnectionLostException("Send loop failed", failure));
      self->releaseSocket();
      self->setState(ConnectionState::error);
      break;
    }
  }
  self->logger_.info("Send loop completed");
  // Every way out of the loop reaches this point, and disconnect() waits for it.
  if (!self->sendLoopFinished_.isCompleted()) self->sendLoopFinished_.complete();
}

Future<void> PeerConnection::sendMessageDirect(std::shared_ptr<const WireMessage> message) {
  // Checked again because the connection may have ended between queueing and this turn.
  if (!socket_ || state_ != ConnectionState::connected) throw ConnectionException("Not connected");
  const std::string command(message->command());
  std::exception_ptr failure;
  try {
    auto bytes = message->serialize(network_);
    const std::size_t size = bytes.size();
    // Without the bound, a node that stops reading could hold up the send loop indefinitely. A
    // time-out counts as a failed write, and the send loop then ends the connection.
    auto writing = qm::timeout(socket_->write(net::Chunk(bytes.begin(), bytes.end())), config_.writeTimeout);
    co_await writing;
    logger_.fine("Sent " + command + " message (" + std::to_string(size) + " bytes)");
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    ConnectionException error("Failed to send " + command + " message", failure);
    emitError(error);
    throw error;
  }
}

// From `error` this runs in full, passing through `disconnecting` to `disconnected`. The state is
// set first, so that a connect() still waiting for its socket sees the change.
Future<void> PeerConnection::disconnect() {
  if (state_ == ConnectionState::disconnected) co_return;
  auto self = shared_from_this();
  const std::string where = host_ + ":" + std::to_string(port_);
  setState(ConnectionState::disconnecting);
  logger_.info("Disconnecting from " + where + "...");
  // The flag stops a busy loop at its next check and the completer wakes an idle one, so both are
  // needed. The guard allows for a call after an earlier disconnect() that ended in `error`.
  sendLoopRunning_ = false;
  if (!stopSending_.isCompleted()) stopSending_.complete();
  releaseSocket();
  std::exception_ptr failure;
  // A send loop that never started (the connect failed) has nothing to wait for.
  if (sendLoopStarted_ && !sendLoopFinished_.isCompleted()) {
    try {
      // The wait is bounded, 5 seconds by default. If it runs out, the call still completes
      // normally, but the state ends as `error`.
      auto stopped = qm::timeout(sendLoopFinished_.future(), config_.sendLoopStopWait);
      co_await stopped;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  if (failure) {
    logger_.warning("Error during disconnect from " + where + ": " + failureText(failure));
    setState(ConnectionState::error);
    co_return;
  }
  setState(ConnectionState::disconnected);
  logger_.info("Disconnected from " + where);
}

// disconnect() goes first so that its state changes still reach listeners. Closing the queue then
// fails the writers still waiting, which emitError allows for by checking whether the error stream
// is closed.
Future<void> PeerConnection::close() {
  auto self = shared_from_this();
  auto disconnecting = disconnect();
  co_await disconnecting;
  outboundQueue_.close();
  messages_.close();
  states_.close();
  errors_.close();
}

}  // namespace qm::node
