#pragma once

// The outbound queue of one peer connection: four first-in-first-out
// sub-queues by priority (critical first), at most `capacity` entries in all
// (the oldest entry of any priority is dropped to make room), and entries older
// than the time-to-live expired when a writer enqueues or the sender dequeues.
// Each entry carries the completion its writer waits on: it succeeds when the
// sender has written the message and fails when the entry is dropped, expires,
// or is cleared away.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "node/wire_frame.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"
#include "platform/log/logger.h"

namespace qm::node {

// The value is the index of the priority's sub-queue; 0 is served first.
enum class MessagePriority { critical = 0, high = 1, normal = 2, low = 3 };
// "MessagePriority.critical", ...
std::string toString(MessagePriority priority);

struct MessagePriorityHelper {
  // The priority of a wire command; normal for a command it does not know.
  static MessagePriority getPriority(std::string_view command);
};

struct QueuedMessage {
  std::shared_ptr<const WireMessage> message;
  MessagePriority priority = MessagePriority::normal;
  DateTime enqueuedAt;
  Completer<void> completer;
  // The time since enqueuedAt, on the loop's clock.
  Duration age() const;
  std::string command() const { return std::string(message->command()); }
};

struct MessageQueueConfig {
  std::int64_t capacity = 1000;
  Duration timeToLive = Duration::seconds(300);
};

class MessageQueue {
 public:
  explicit MessageQueue(Logger& logger, MessageQueueConfig config = {});
  // Fails the writers still waiting.
  ~MessageQueue();
  MessageQueue(const MessageQueue&) = delete;
  MessageQueue& operator=(const MessageQueue&) = delete;

  // Queues `message`; the future completes when the sender has written it, or
  // fails (MessageQueueOverflowException, MessageProcessingException "Message
  // expired in queue", ConnectionException "Connection closed").
  Future<void> enqueue(std::shared_ptr<const WireMessage> message, MessagePriority priority);
  // The next entry, critical first and first in first out within a priority;
  // std::nullopt when the queue is empty.
  std::optional<QueuedMessage> dequeue();
  bool isNotEmpty() const { return size_ > 0; }
  std::int64_t size() const { return size_; }

  // Completes when the queue has an entry (at once when it has one now), so
  // an idle sender waits without polling. Fails once the queue is closed.
  Future<void> whenNotEmpty();

  // Empties the queue; every writer still waiting fails with
  // ConnectionException "Connection closed".
  void clear();
  // clear(), then ends the dropped and expired streams.
  void close();

  std::int64_t droppedCount() const { return dropped_; }
  std::int64_t expiredCount() const { return expired_; }
  BroadcastStream<QueuedMessage> droppedStream() const { return droppedController_.stream(); }
  BroadcastStream<QueuedMessage> expiredStream() const { return expiredController_.stream(); }

 private:
  void dropOldestMessage();
  void cleanupExpiredMessages();
  void wakeSender();

  Logger& logger_;
  MessageQueueConfig config_;
  std::array<std::deque<QueuedMessage>, 4> queues_;
  std::int64_t size_ = 0;
  std::int64_t dropped_ = 0;
  std::int64_t expired_ = 0;
  StreamController<QueuedMessage> droppedController_;
  StreamController<QueuedMessage> expiredController_;
  std::optional<Completer<void>> waiting_;
  bool closed_ = false;
};

}  // namespace qm::node
