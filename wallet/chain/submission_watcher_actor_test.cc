/*
 * Tests the watcher on an event loop with virtual time against a scripted fake ARC server. The
 * fixture spawns the watcher and a second actor that records each settled message with its time. A
 * test scripts the status answers, hands a submission over with `follow`, moves the clock and then
 * checks the recorded messages, the number of status requests and, in two tests, the log lines.
 */
#include "wallet/chain/submission_watcher_actor.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/logger.h"
#include "platform/net/http_client.h"
#include "runtime/actor_system.h"
#include "runtime/actor_test_util.h"
#include "testing/fake_arc_server.h"

namespace qm::wallet {
namespace {

using qm::testing::ArcRoute;
using qm::testing::ArcScriptedAnswer;
using qm::testing::FakeArcServer;
using runtime::MessagePtr;
using runtime::testing::ScriptedActor;

const std::string kWatchedTxid = "bb00000000000000000000000000000000000000000000000000000000000002";

class SubmissionWatcherTest : public ::testing::Test {
 protected:
  SubmissionWatcherTest() {
    auto service = std::make_shared<ArcService>(ArcServiceConfig::custom(fake.baseUrl()),
                                                std::make_shared<net::HttpClient>());
    watcher = spawn("arc-actor-submission-watcher",
                    [service] { return std::make_shared<SubmissionWatcherActor>(service); });
    // The actors capture shared pointers to the logs instead of the fixture itself.
    auto settledLog = settled;
    auto times = settledAt;
    replyTo = spawn("arc-actor", [settledLog, times] {
      return std::make_shared<ScriptedActor>([settledLog, times](ScriptedActor&, MessagePtr m) {
        if (auto s = std::dynamic_pointer_cast<const SubmissionSettledMessage>(m)) {
          settledLog->push_back(s);
          times->push_back(EventLoop::currentOrThrow().now());
        }
        return makeReadyFuture();
      });
    });
  }
  ~SubmissionWatcherTest() override {
    // Shuts the actors down and lets the loop finish their remaining work while the fake server
    // and the loop still exist.
    system->shutdown();
    loop->runUntilIdle();
  }

  std::shared_ptr<runtime::LocalActorRef> spawn(std::string id, runtime::ActorFactory factory) {
    // Runs the loop until the actor is there, so the constructor can use the reference at once.
    return loop->runUntilComplete(system->spawn(std::move(id), std::move(factory)));
  }

  // Hands a submission over; the moment of the hand-over.
  Duration follow(std::int64_t number, ArcAnswerPtr first) {
    watcher->tell(std::make_shared<FollowSubmissionMessage>(number, kWatchedTxid, std::move(first), replyTo));
    // Lets the watcher handle the message first, so its timer is already set when the hand-over
    // time is read.
    loop->runUntilIdle();
    return loop->now();
  }

  static ArcAnswerPtr answer(ArcTransactionStatus status) {
    auto a = std::make_shared<ArcSubmitResponse>();
    a->txid = kWatchedTxid;
    a->txStatus = status;
    return a;
  }

  // Declared first and so destroyed last, after the actor system and the fake server.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  FakeArcServer fake;
  std::unique_ptr<runtime::LocalActorSystem> system = std::make_unique<runtime::LocalActorSystem>();
  std::shared_ptr<std::vector<std::shared_ptr<const SubmissionSettledMessage>>> settled =
      std::make_shared<std::vector<std::shared_ptr<const SubmissionSettledMessage>>>();
  std::shared_ptr<std::vector<Duration>> settledAt = std::make_shared<std::vector<Duration>>();
  std::shared_ptr<runtime::LocalActorRef> watcher, replyTo;
};

TEST_F(SubmissionWatcherTest, FirstSettledAnswerEndsTheFollowOneSecondAfterHandOver) {
  fake.script(kWatchedTxid, {ArcScriptedAnswer::status("SEEN_ON_NETWORK")});
  // `stored` counts as in flight and `seenOnNetwork` does not, so the first request already ends
  // the follow.
  const Duration start = follow(1, answer(ArcTransactionStatus::stored));
  loop->runUntil([&] { return !settled->empty(); });
  EXPECT_EQ(settledAt->front() - start, Duration::seconds(1));
  EXPECT_EQ(settled->front()->number, 1);
  EXPECT_EQ(settled->front()->answer->txStatus, ArcTransactionStatus::seenOnNetwork);
  EXPECT_EQ(fake.count(ArcRoute::status), 1u);
}

TEST_F(SubmissionWatcherTest, FiveInFlightAnswersSettleWithTheFifthAfterTheGrowingWaits) {
  fake.script(kWatchedTxid, {ArcScriptedAnswer::status("STORED")});
  // The first answer is `queued` and the scripted one `STORED`, so the final status shows that a
  // fetched answer was handed back and not the first one.
  const Duration start = follow(7, answer(ArcTransactionStatus::queued));
  // Requests go out 1, 3, 7, 15 and 30 seconds after the hand-over.
  const std::int64_t due[] = {1, 3, 7, 15, 30};
  for (std::size_t i = 0; i < 5; ++i) {
    // Stops one microsecond short of the due time to show that the request is not early, then
    // takes the last step. For the third request that is 6.999999 seconds after the hand-over,
    // with two requests counted.
    loop->advance(start + Duration::seconds(due[i]) - Duration::microseconds(1) - loop->now());
    EXPECT_EQ(fake.count(ArcRoute::status), i) << "before request " << i + 1;
    loop->advance(Duration::microseconds(1));
    loop->runUntil([&] { return fake.count(ArcRoute::status) == i + 1; });
  }
  loop->runUntil([&] { return !settled->empty(); });
  EXPECT_EQ(settledAt->front() - start, Duration::seconds(30));
  EXPECT_EQ(settled->front()->answer->txStatus, ArcTransactionStatus::stored);
  // A further minute would bring out a sixth request or a second settled message.
  loop->advance(Duration::seconds(60));
  EXPECT_EQ(fake.count(ArcRoute::status), 5u);
  EXPECT_EQ(settled->size(), 1u);
}

TEST_F(SubmissionWatcherTest, FiveFailuresSettleWithTheFirstAnswerItselfAndLogFiveFineLines) {
  // The fine lines have to be enabled for the capture to see them. The logger is shared by name,
  // so the end of the test takes the level back.
  Logger::get("SubmissionWatcherActor").setLevel(Level::FINE);
  LogCapture logs;
  // The one scripted failure has to serve all five requests.
  fake.script(kWatchedTxid, {ArcScriptedAnswer::failure(500, "down")});
  auto first = answer(ArcTransactionStatus::stored);
  follow(2, first);
  loop->runUntil([&] { return !settled->empty(); });
  // Compares pointers: the very object handed over must come back, not an equal copy.
  EXPECT_EQ(settled->front()->answer, first);
  int fine = 0;
  for (const auto& r : logs.records()) {
    if (r.level == Level::FINE && r.message.starts_with("Following " + kWatchedTxid + ": ARC did not answer (")) {
      EXPECT_NE(r.message.find("); keeping STORED"), std::string::npos) << r.message;
      ++fine;
    }
  }
  EXPECT_EQ(fine, 5);
  Logger::get("SubmissionWatcherActor").setLevel(std::nullopt);
}

TEST_F(SubmissionWatcherTest, AChangeLogsOneInfoLineAndItsRepeatNone) {
  LogCapture logs;
  // Three answers but two changes: STORED to ACCEPTED_BY_NETWORK, the same status again, then
  // SEEN_MULTIPLE_NODES. The second answer must log nothing at info level.
  fake.script(kWatchedTxid,
              {ArcScriptedAnswer::status("ACCEPTED_BY_NETWORK"), ArcScriptedAnswer::status("ACCEPTED_BY_NETWORK"),
               ArcScriptedAnswer::status("SEEN_MULTIPLE_NODES")});
  follow(3, answer(ArcTransactionStatus::stored));
  loop->runUntil([&] { return !settled->empty(); });
  std::vector<std::string> info;
  for (const auto& r : logs.records()) {
    // Filtered by logger name, so info lines from other classes do not count.
    if (r.level == Level::INFO && r.loggerName == "SubmissionWatcherActor") info.push_back(r.message);
  }
  EXPECT_EQ(info,
            (std::vector<std::string>{"Following " + kWatchedTxid + ": STORED -> ACCEPTED_BY_NETWORK",
                                      "Following " + kWatchedTxid + ": ACCEPTED_BY_NETWORK -> SEEN_MULTIPLE_NODES"}));
  EXPECT_EQ(settled->front()->answer->txStatus, ArcTransactionStatus::seenMultipleNodes);
  EXPECT_EQ(fake.count(ArcRoute::status), 3u);
}

TEST_F(SubmissionWatcherTest, NothingIsSentAfterStopEvenWhenARequestUnderWayAnswers) {
  fake.script(kWatchedTxid, {ArcScriptedAnswer::status("SEEN_ON_NETWORK")});
  // Requests still reach the server and are counted, but their answers wait for `release`.
  fake.hold(ArcRoute::status);
  follow(4, answer(ArcTransactionStatus::stored));
  // Same txid under another number, so two follows run side by side and the stop has to end both.
  follow(5, answer(ArcTransactionStatus::received));
  loop->advance(Duration::seconds(1));
  loop->runUntil([&] { return fake.count(ArcRoute::status) == 2; });
  watcher->tell(std::make_shared<StopFollowingMessage>());
  // The stop must be handled before the answers are released, or they could settle the follows
  // first.
  loop->runUntilIdle();
  fake.release(ArcRoute::status);
  // Longer than the 30 seconds all five waits take together, so a timer left running would show up
  // as a third request.
  loop->advance(Duration::seconds(60));
  EXPECT_TRUE(settled->empty());
  EXPECT_EQ(fake.count(ArcRoute::status), 2u);
}

}  // namespace
}  // namespace qm::wallet
