/*
 * Drives the tracker through a stream controller on a virtual event loop, so that the resubscribe
 * delay passes by advancing the clock and not by waiting. TrackerRig owns the loop, the controller
 * and the tracker, and counts calls of the source and of the listener. One test runs a table of
 * message sequences and compares both wallets' unseen counts and the notifications; the other ends
 * the stream and checks when the source is asked again.
 */
#include "app/services/incoming_payment_tracker.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/wallet_worker/invoice_messages.h"
#include "platform/async/broadcast.h"
#include "platform/async/event_loop.h"

namespace qm::app::payment_services {
namespace {

// Passing nullopt leaves that field unset, which is how the table reaches the tracker's checks for
// a missing txid or wallet id.
worker::WalletMessagePtr validated(std::optional<std::string> txid, std::optional<std::string> wallet,
                                   bool valid = true) {
  worker::BEEFValidationResultEventKeys k;
  k.invoiceId = "inv";
  k.walletId = std::move(wallet);
  k.valid = valid;
  k.txid = std::move(txid);
  return std::make_shared<const worker::BEEFValidationResultEvent>(std::move(k));
}

class TrackerRig {
 public:
  TrackerRig() : loop_(EventLoop::createVirtual()) {
    // Reads the stream member at the time of the call, so a controller put in its place later is
    // the one the next subscription gets. The first call comes from within create, hence
    // subscriptions is already 1 when a test body starts.
    tracker = IncomingPaymentTracker::create([this]() -> std::optional<WalletEvents> {
      ++subscriptions;
      return stream->stream();
    });
    tracker->addListener([this] { ++notified; });
  }
  ~TrackerRig() {
    tracker->dispose();
    loop_->runUntilIdle();
  }
  void arrive(worker::WalletMessagePtr m) {
    stream->add(std::move(m));
    loop_->runUntilIdle();
  }
  EventLoop& loop() { return *loop_; }

  // Declared before the stream and the tracker so that it is destroyed after them.
  std::unique_ptr<EventLoop> loop_;
  std::unique_ptr<StreamController<worker::WalletMessagePtr>> stream =
      std::make_unique<StreamController<worker::WalletMessagePtr>>();
  std::shared_ptr<IncomingPaymentTracker> tracker;
  int subscriptions = 0;
  int notified = 0;
};

TEST(IncomingPaymentTracker, CountsEachValidPaymentOncePerWallet) {
  struct Case {
    const char* name;
    std::function<void(TrackerRig&)> steps;
    std::int64_t w1;
    std::int64_t w2;
    int notified;
  };
  const Case cases[] = {
      {"the same txid twice",
       [](TrackerRig& r) {
         r.arrive(validated("t1", "w1"));
         r.arrive(validated("t1", "w1"));
       },
       1, 0, 1},
      {"seen, then the txid again",
       [](TrackerRig& r) {
         // Two notifications are expected: one for this arrival and one for markSeen. The second
         // t1 is still among the recorded txids, so it neither counts nor notifies.
         r.arrive(validated("t1", "w1"));
         r.tracker->markSeen("w1");
         r.arrive(validated("t1", "w1"));
       },
       0, 0, 2},
      {"two wallets",
       [](TrackerRig& r) {
         r.arrive(validated("t1", "w1"));
         r.arrive(validated("t2", "w2"));
         r.arrive(validated("t3", "w2"));
       },
       1, 2, 3},
      {"invalid", [](TrackerRig& r) { r.arrive(validated("t1", "w1", false)); }, 0, 0, 0},
      {"an empty wallet id", [](TrackerRig& r) { r.arrive(validated("t1", "")); }, 0, 0, 0},
      {"no wallet id", [](TrackerRig& r) { r.arrive(validated("t1", std::nullopt)); }, 0, 0, 0},
      {"no txid", [](TrackerRig& r) { r.arrive(validated(std::nullopt, "w1")); }, 0, 0, 0},
      {"another message", [](TrackerRig& r) { r.arrive(std::make_shared<const worker::PaymentAcceptedEvent>()); }, 0,
       0, 0},
      {"seen without unseen payments tells nobody", [](TrackerRig& r) { r.tracker->markSeen("w1"); }, 0, 0, 0},
      {"seen of one wallet keeps the other",
       [](TrackerRig& r) {
         r.arrive(validated("t1", "w1"));
         r.arrive(validated("t2", "w2"));
         r.tracker->markSeen("w2");
         // The entry for w2 is already erased, so this call stays silent: two arrivals and one
         // effective markSeen make 3.
         r.tracker->markSeen("w2");
       },
       1, 0, 3},
      {"recorded directly", [](TrackerRig& r) { r.tracker->record("t1", "w2"); }, 0, 1, 1},
  };
  for (const Case& c : cases) {
    // A new rig per case, because a tracker remembers its txids: t1 from an earlier case would
    // otherwise be ignored.
    TrackerRig r;
    c.steps(r);
    EXPECT_EQ(r.tracker->unseenFor("w1"), c.w1) << c.name;
    EXPECT_EQ(r.tracker->unseenFor("w2"), c.w2) << c.name;
    EXPECT_EQ(r.notified, c.notified) << c.name;
  }
}

TEST(IncomingPaymentTracker, SubscribesAgainOneSecondAfterTheStreamEnds) {
  TrackerRig r;
  EXPECT_EQ(r.subscriptions, 1);
  r.stream->close();
  // The replacement must be in place before the timer fires, since that is when the source is
  // asked.
  r.stream = std::make_unique<StreamController<worker::WalletMessagePtr>>();
  r.loop().runUntilIdle();
  r.loop().advance(Duration::milliseconds(999));
  EXPECT_EQ(r.subscriptions, 1);
  // 999 + 1 reaches the 1000 ms of kResubscribeDelay, so the count goes from 1 to 2 exactly here.
  r.loop().advance(Duration::milliseconds(1));
  EXPECT_EQ(r.subscriptions, 2);
  r.arrive(validated("t1", "w1"));
  EXPECT_EQ(r.tracker->unseenFor("w1"), 1);

  // Disposed before the second is up: no subscription is taken.
  r.stream->close();
  r.loop().runUntilIdle();
  r.tracker->dispose();
  r.loop().advance(Duration::seconds(5));
  EXPECT_EQ(r.subscriptions, 2);
}

}  // namespace
}  // namespace qm::app::payment_services
