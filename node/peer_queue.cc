/*
 * Buffers outgoing messages between writers and a sender. enqueue() files an entry under its
 * priority and wakes a sender parked in whenNotEmpty(); dequeue() hands the entry over with its
 * completer, leaving the sender to settle the writer's future. Entries that leave any other way
 * are failed here. size_ mirrors the total of the four deques, so code that removes entries must
 * adjust it as well.
 */
#include "node/peer_queue.h"

#include "node/peer_errors.h"
#include "platform/async/event_loop.h"

namespace qm::node {

std::string toString(MessagePriority priority) {
  switch (priority) {
    case MessagePriority::critical:
      return "MessagePriority.critical";
    case MessagePriority::high:
      return "MessagePriority.high";
    case MessagePriority::normal:
      return "MessagePriority.normal";
    case MessagePriority::low:
      return "MessagePriority.low";
  }
  return "MessagePriority.normal";
}

// Matches the whole command, so "sendheaders" does not count as "headers" and falls through to
// normal.
MessagePriority MessagePriorityHelper::getPriority(std::string_view command) {
  if (command == "version" || command == "verack" || command == "pong") return MessagePriority::critical;
  if (command == "headers" || command == "getheaders" || command == "block" || command == "inv") {
    return MessagePriority::high;
  }
  if (command == "mempool" || command == "reject") return MessagePriority::low;
  return MessagePriority::normal;
}

Duration QueuedMessage::age() const { return loopNow() - enqueuedAt; }

MessageQueue::MessageQueue(Logger& logger, MessageQueueConfig config) : logger_(logger), config_(config) {}

MessageQueue::~MessageQueue() {
  clear();
  // clear() settles only queued writers, so a sender still parked in whenNotEmpty() has to be
  // failed separately.
  if (waiting_) {
    auto w = std::move(*waiting_);
    waiting_.reset();
    w.completeError(ConnectionException("Connection closed"));
  }
}

Future<void> MessageQueue::enqueue(std::shared_ptr<const WireMessage> message, MessagePriority priority) {
  QueuedMessage entry;
  entry.message = std::move(message);
  entry.priority = priority;
  entry.enqueuedAt = loopNow();
  auto done = entry.completer.future();
  if (closed_) {
    entry.completer.completeError(ConnectionException("Connection closed"));
    return done;
  }
  // Expiry comes before the capacity check, so a stale entry gives up its place before a live one
  // is dropped for room.
  cleanupExpiredMessages();
  if (size_ >= config_.capacity) dropOldestMessage();
  const std::string command = entry.command();
  queues_[static_cast<std::size_t>(priority)].push_back(std::move(entry));
  ++size_;
  logger_.fine("Queued " + command + " message (priority: " + toString(priority) + ", size: " + std::to_string(size_) +
               ")");
  wakeSender();
  return done;
}

void MessageQueue::wakeSender() {
  if (!waiting_) return;
  // The completer is taken out before it is completed, so code resumed by it finds no old waiter
  // and can wait afresh.
  auto w = std::move(*waiting_);
  waiting_.reset();
  w.complete();
}

// Callers waiting on an empty queue share one completer. Being woken does not promise an entry:
// dequeue() expires old ones first and may still return nothing.
Future<void> MessageQueue::whenNotEmpty() {
  if (closed_) return makeFailedFuture<void>(std::make_exception_ptr(ConnectionException("Connection closed")));
  if (size_ > 0) return makeReadyFuture();
  if (!waiting_) waiting_.emplace();
  return waiting_->future();
}

std::optional<QueuedMessage> MessageQueue::dequeue() {
  cleanupExpiredMessages();
  for (auto& q : queues_) {
    if (q.empty()) continue;
    QueuedMessage entry = std::move(q.front());
    q.pop_front();
    --size_;
    logger_.fine("Dequeued " + entry.command() + " message (priority: " + toString(entry.priority) +
                 ", remaining: " + std::to_string(size_) + ")");
    return entry;
  }
  return std::nullopt;
}

// Each deque is in order of enqueue time, so the oldest entry overall is one of the four heads.
void MessageQueue::dropOldestMessage() {
  std::deque<QueuedMessage>* pick = nullptr;
  for (auto& q : queues_) {
    if (q.empty()) continue;
    // Only a strictly earlier head replaces the pick: on equal times the
    // higher priority's head goes.
    if (pick == nullptr || q.front().enqueuedAt < pick->front().enqueuedAt) pick = &q;
  }
  if (pick == nullptr) return;
  QueuedMessage entry = std::move(pick->front());
  pick->pop_front();
  --size_;
  ++dropped_;
  droppedController_.add(entry);
  if (!entry.completer.isCompleted()) {
    // size_ is already reduced here; adding 1 reports the size before the drop, such as "1000 >
    // 1000".
    entry.completer.completeError(MessageQueueOverflowException(
        "Message queue overflow: " + std::to_string(size_ + 1) + " > " + std::to_string(config_.capacity)));
  }
  logger_.warning("Dropped oldest message: " + entry.command() + " (age: " + entry.age().toString() + ")");
}

void MessageQueue::cleanupExpiredMessages() {
  std::int64_t count = 0;
  for (auto& q : queues_) {
    // The sweep stops at the first entry young enough, since those behind it are no older. An
    // entry of exactly the time-to-live stays.
    while (!q.empty() && q.front().age() > config_.timeToLive) {
      QueuedMessage entry = std::move(q.front());
      q.pop_front();
      --size_;
      ++expired_;
      ++count;
      expiredController_.add(entry);
      if (!entry.completer.isCompleted()) {
        entry.completer.completeError(MessageProcessingException("Message expired in queue", entry.command()));
      }
    }
  }
  if (count > 0) logger_.warning("Expired " + std::to_string(count) + " messages from queue");
}

void MessageQueue::clear() {
  std::int64_t count = 0;
  for (auto& q : queues_) {
    // The entries are failed from a local deque. A moved-from deque has an unspecified content,
    // hence the clear().
    auto entries = std::move(q);
    q.clear();
    for (auto& entry : entries) {
      ++count;
      if (!entry.completer.isCompleted()) entry.completer.completeError(ConnectionException("Connection closed"));
    }
  }
  size_ = 0;
  logger_.info("Cleared " + std::to_string(count) + " messages from queue");
}

void MessageQueue::close() {
  clear();
  closed_ = true;
  if (waiting_) {
    auto w = std::move(*waiting_);
    waiting_.reset();
    w.completeError(ConnectionException("Connection closed"));
  }
  droppedController_.close();
  expiredController_.close();
}

}  // namespace qm::node
