/*
 * Checks how a stored row becomes a track, and how the queue orders its steps and carries on after
 * a failure. The queue tests run on a virtual event loop: the fixture's steps write start and end
 * marks into trace_, a gate can hold a step open, and the captured log shows the failures. Each
 * queue test enqueues first and then runs the loop before it reads trace_.
 */
#include "app/wallet_worker/worker_channel_track.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "wallet/storage/payment_channel_entity.h"

namespace qm::app::worker::detail {
namespace {

TEST(ChannelTrackTest, RowGivesRoleCounterpartyAndReadableBalances) {
  struct Case {
    const char* name;
    std::string role;
    std::string clientBalance;
    std::string serverBalance;
    // Compared as a whole through the defaulted operator==, so a field added to ChannelTrack takes
    // part in each case.
    ChannelTrack expected;
  };
  const Case cases[] = {
      {"client row: the server is the other party", "client", "7000", "3000",
       {"client", std::string("peer-server"), std::string("coffee"), "open", 7000, 3000}},
      {"server row: the client is the other party", "server", "0", "10000",
       {"server", std::string("peer-client"), std::string("coffee"), "open", 0, 10000}},
      {"unknown role reads as server", "observer", "1", "2",
       {"server", std::string("peer-client"), std::string("coffee"), "open", 1, 2}},
      {"unreadable balances read as 0", "client", "", "12x",
       {"client", std::string("peer-server"), std::string("coffee"), "open", 0, 0}},
  };
  for (const Case& c : cases) {
    wallet::PaymentChannelEntity row;
    row.channelId = "ch-1";
    row.walletId = "w1";
    row.role = c.role;
    row.clientPeerId = "peer-client";
    row.serverPeerId = "peer-server";
    row.context = "coffee";
    row.state = "open";
    row.clientBalanceSats = c.clientBalance;
    row.serverBalanceSats = c.serverBalance;
    EXPECT_EQ(ChannelTrack::fromRow(row), c.expected) << c.name;
  }
}

// Steps of the queue: each records its start and end, may wait on a gate and
// may fail.
class ChannelEventQueueTest : public ::testing::Test {
 protected:
  ChannelEventQueue::Step step(std::string name, std::optional<Future<void>> gate = std::nullopt,
                               bool fails = false) {
    // The captures are copied into run's parameters and so into its coroutine frame. A lambda that
    // was itself a coroutine would read them from the closure, which would then have to outlive
    // every suspension.
    return [this, name, gate, fails]() -> Future<void> { return run(this, name, gate, fails); };
  }
  static Future<void> run(ChannelEventQueueTest* self, std::string name, std::optional<Future<void>> gate,
                          bool fails) {
    self->trace_.push_back("start " + name);
    if (gate) co_await *gate;
    // Thrown before the end mark, so a failing step leaves only its start in trace_, as "payment"
    // does below.
    if (fails) throw StateError(name + " broke");
    self->trace_.push_back("end " + name);
  }

  std::shared_ptr<EventLoop> loop_ = EventLoop::createVirtual();
  LogCapture logs_;
  ChannelEventQueue queue_{Logger::get("WalletCoordinatorActor")};
  std::vector<std::string> trace_;
};

TEST_F(ChannelEventQueueTest, StepsRunOneAtATimeInOrderPastAFailure) {
  Completer<void> gate;
  queue_.enqueue(step("opened", gate.future()));
  queue_.enqueue(step("payment", std::nullopt, true));
  queue_.enqueue(step("closed"));
  loop_->runUntilIdle();
  // The first step waits; nothing behind it has started.
  EXPECT_EQ(trace_, (std::vector<std::string>{"start opened"}));

  gate.complete();
  // The tail is now that of "closed", so waiting for it covers all three steps, the failed one
  // included.
  loop_->runUntilComplete(queue_.idle());
  EXPECT_EQ(trace_, (std::vector<std::string>{"start opened", "end opened", "start payment", "start closed",
                                              "end closed"}));
  EXPECT_TRUE(logs_.contains("[WalletCoordinator] ❌ Error handling channel event: Bad state: payment broke"));
}

TEST_F(ChannelEventQueueTest, AStepThatThrowsBeforeItsFutureDoesNotStopTheQueue) {
  // Not a coroutine: the throw leaves the call itself, before there is a Future to await, so this
  // passes only because runAfter makes the call inside its try.
  queue_.enqueue([]() -> Future<void> { throw StateError("no future"); });
  queue_.enqueue(step("after"));
  loop_->runUntilComplete(queue_.idle());
  EXPECT_EQ(trace_, (std::vector<std::string>{"start after", "end after"}));
  EXPECT_TRUE(logs_.contains("Error handling channel event: Bad state: no future"));
}

}  // namespace
}  // namespace qm::app::worker::detail
