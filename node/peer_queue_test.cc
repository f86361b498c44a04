/*
 * Exercises the queue alone, with no sender or network: the tests enqueue messages that carry just
 * a command, move a virtual clock and look at what comes out and how the writers' futures end.
 * Most futures are inspected without running the loop, which pins that the queue settles them
 * within the call itself. Only stream events need the loop to run. The last test covers the text
 * of the exceptions those futures carry.
 */
#include "node/peer_queue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "node/peer_errors.h"
#include "platform/async/event_loop.h"

namespace qm::node {
namespace {

// A message that is nothing but its command.
class Named : public WireMessage {
 public:
  explicit Named(std::string command) : command_(std::move(command)) {}
  std::string_view command() const override { return command_; }
  Bytes encode() const override { return {}; }
  std::string toString() const override { return "Named(" + command_ + ")"; }

 private:
  std::string command_;
};

std::shared_ptr<const WireMessage> msg(const std::string& command) { return std::make_shared<Named>(command); }

// Looks at the future as it stands and never runs the loop, so one that is still pending also
// gives "<no failure>".
std::string failureText(const Future<void>& f) {
  if (!f.isCompleted() || !f.hasError()) return "<no failure>";
  try {
    f.get();
  } catch (const std::exception& e) {
    return errorText(e);
  }
  return "<no failure>";
}

class MessageQueueTest : public ::testing::Test {
 protected:
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  MessageQueue queue{Logger::get("test.MessageQueue")};

  // Uses the same command-to-priority mapping that is tested below, so a command's name decides
  // which deque it lands in.
  Future<void> put(const std::string& command) {
    return queue.enqueue(msg(command), MessagePriorityHelper::getPriority(command));
  }
  // Dequeues until nothing is left. The entries are discarded without completing them, so their
  // writers' futures stay pending.
  std::vector<std::string> drain() {
    std::vector<std::string> out;
    while (auto e = queue.dequeue()) out.push_back(e->command());
    return out;
  }
};

// Besides the known commands, the table holds an unknown one and an empty one, which both fall
// back to normal.
TEST(MessagePriorityHelper, MapsCommandsToPriorities) {
  struct Case {
    const char* command;
    MessagePriority priority;
  };
  const Case cases[] = {
      {"version", MessagePriority::critical}, {"verack", MessagePriority::critical},
      {"pong", MessagePriority::critical},    {"headers", MessagePriority::high},
      {"getheaders", MessagePriority::high},  {"block", MessagePriority::high},
      {"inv", MessagePriority::high},         {"tx", MessagePriority::normal},
      {"getdata", MessagePriority::normal},   {"addr", MessagePriority::normal},
      {"ping", MessagePriority::normal},      {"mempool", MessagePriority::low},
      {"reject", MessagePriority::low},       {"sendheaders", MessagePriority::normal},
      {"", MessagePriority::normal},
  };
  for (const auto& c : cases) EXPECT_EQ(MessagePriorityHelper::getPriority(c.command), c.priority) << c.command;
  EXPECT_EQ(toString(MessagePriority::critical), "MessagePriority.critical");
  // The value doubles as an index into the queue's array of four deques, so low has to be the last
  // index, 3.
  EXPECT_EQ(static_cast<int>(MessagePriority::low), 3);
}

// The second row mixes all four priorities: "tx2" is an unknown command, hence normal, and stays
// behind "tx" because it was queued later. The cases share one queue, so each must leave it empty
// for the next.
TEST_F(MessageQueueTest, ServesByPriorityThenFirstInFirstOut) {
  struct Case {
    std::vector<std::string> queued;
    std::vector<std::string> sent;
  };
  const Case cases[] = {
      {{"inv", "ping", "pong"}, {"pong", "inv", "ping"}},
      {{"mempool", "tx", "headers", "verack", "tx2", "block"}, {"verack", "headers", "block", "tx", "tx2", "mempool"}},
      {{"ping", "ping", "ping"}, {"ping", "ping", "ping"}},
  };
  for (const auto& c : cases) {
    for (const auto& command : c.queued) put(command);
    EXPECT_EQ(queue.size(), static_cast<std::int64_t>(c.queued.size()));
    EXPECT_EQ(drain(), c.sent);
    EXPECT_FALSE(queue.isNotEmpty());
  }
}

TEST_F(MessageQueueTest, TheEntryPastCapacityDropsTheOldestOfAllEvenACriticalOne) {
  std::vector<std::string> dropped;
  auto listening = queue.droppedStream().listen([&](const QueuedMessage& m) { dropped.push_back(m.command()); });
  auto oldest = put("pong");  // critical, and the oldest
  // Makes the pong strictly older than everything that follows, so that its age and not a tie
  // decides the drop.
  loop->advance(Duration::seconds(1));
  std::vector<Future<void>> others;
  // With the pong, 999 pings fill the default capacity of 1000 exactly, and nothing is dropped
  // yet. The inv is entry 1001 and pushes the pong out.
  for (int i = 0; i < 999; ++i) others.push_back(put("ping"));
  EXPECT_EQ(queue.size(), 1000);
  EXPECT_FALSE(oldest.isCompleted());
  auto last = put("inv");
  EXPECT_EQ(queue.size(), 1000);
  EXPECT_EQ(queue.droppedCount(), 1);
  EXPECT_EQ(failureText(oldest), "MessageQueueOverflowException: Message queue overflow: 1000 > 1000");
  // The writer's failure is visible at once, but the dropped stream delivers to its listener only
  // when the loop runs.
  loop->runUntilIdle();
  EXPECT_EQ(dropped, std::vector<std::string>{"pong"});
  auto order = drain();
  // The inv was queued last yet leaves first, as high goes before the 999 normal pings.
  EXPECT_EQ(order.front(), "inv");
  EXPECT_EQ(order.size(), 1000u);
  for (const auto& f : others) EXPECT_FALSE(f.isCompleted());  // the sender completes them, not the queue
}

TEST_F(MessageQueueTest, OnEqualTimesTheHigherPrioritysHeadIsDropped) {
  // Room for two, and the clock never moves, so all three entries carry the same time. The tx
  // forces a drop; the heads are compared from critical downwards and only an earlier time
  // replaces the choice, so the inv goes although the ping was queued before it.
  MessageQueue small(Logger::get("test.MessageQueue"), MessageQueueConfig{2, Duration::seconds(300)});
  auto ping = small.enqueue(msg("ping"), MessagePriority::normal);
  auto inv = small.enqueue(msg("inv"), MessagePriority::high);
  auto tx = small.enqueue(msg("tx"), MessagePriority::normal);
  EXPECT_EQ(failureText(inv), "MessageQueueOverflowException: Message queue overflow: 2 > 2");
  EXPECT_FALSE(ping.isCompleted());
}

TEST_F(MessageQueueTest, AnEntryOfExactlyTheTimeToLiveIsSentAndAnOlderOneExpires) {
  // The limit is exclusive: 300 seconds is still sent, one microsecond more is not.
  struct Case {
    Duration age;
    bool sent;
  };
  const Case cases[] = {
      {Duration::seconds(299), true},
      {Duration::seconds(300), true},
      {Duration::seconds(300) + Duration::microseconds(1), false},
      {Duration::seconds(3600), false},
  };
  for (const auto& c : cases) {
    // The counter keeps growing over the cases, so each compares with its value beforehand.
    auto expired = queue.expiredCount();
    auto writer = put("tx");
    loop->advance(c.age);
    auto entry = queue.dequeue();
    EXPECT_EQ(entry.has_value(), c.sent) << c.age.toString();
    if (c.sent) {
      EXPECT_EQ(entry->age(), c.age);
      EXPECT_FALSE(writer.isCompleted());
    } else {
      EXPECT_EQ(queue.expiredCount(), expired + 1);
      EXPECT_EQ(failureText(writer), "MessageProcessingException: Message expired in queue (command: tx)");
    }
    EXPECT_EQ(queue.size(), 0);
  }
  // A writer's enqueue expires old entries too.
  auto old = put("getdata");
  loop->advance(Duration::seconds(301));
  put("ping");
  EXPECT_EQ(failureText(old), "MessageProcessingException: Message expired in queue (command: getdata)");
  EXPECT_EQ(queue.size(), 1);
}

TEST_F(MessageQueueTest, ClearingOrClosingFailsTheWritersStillWaiting) {
  auto a = put("inv");
  auto b = put("ping");
  queue.clear();
  EXPECT_EQ(failureText(a), "ConnectionException: Connection closed");
  EXPECT_EQ(failureText(b), "ConnectionException: Connection closed");
  EXPECT_EQ(queue.size(), 0);

  auto wake = queue.whenNotEmpty();
  EXPECT_FALSE(wake.isCompleted());
  // One put() completes the waiting future directly, before the loop has run.
  auto c = put("tx");
  EXPECT_TRUE(wake.isCompleted() && !wake.hasError());
  auto idle = queue.whenNotEmpty();
  EXPECT_TRUE(idle.isCompleted());  // something is queued

  queue.close();
  EXPECT_EQ(failureText(c), "ConnectionException: Connection closed");
  // A closed queue refuses a writer through a failed future, not by throwing from enqueue().
  EXPECT_EQ(failureText(put("late")), "ConnectionException: Connection closed");
  EXPECT_TRUE(queue.whenNotEmpty().hasError());
}

// The command and the cause appear in the text only when given, the command first. A cause is
// written with its own type and message inside the parentheses.
TEST(NetworkException, TextForms) {
  EXPECT_EQ(ConnectionException("Not connected to peer").toString(), "ConnectionException: Not connected to peer");
  EXPECT_EQ(ConnectionLostException("Socket error", std::make_exception_ptr(StateError("boom"))).toString(),
            "ConnectionLostException: Socket error (cause: Bad state: boom)");
  EXPECT_EQ(MessageProcessingException("Failed to queue message", "ping",
                                       std::make_exception_ptr(MessageQueueOverflowException("full")))
                .toString(),
            "MessageProcessingException: Failed to queue message (command: ping) (cause: "
            "MessageQueueOverflowException: full)");
  EXPECT_EQ(MessageProcessingException("bad bytes").toString(), "MessageProcessingException: bad bytes");
  EXPECT_EQ(ConnectionTimeoutException("Handshake timed out").toString(),
            "ConnectionTimeoutException: Handshake timed out");
}

}  // namespace
}  // namespace qm::node
