/*
 * Runs the ARC actor against a fake processor and checks its fee quotes, its passes over the
 * durable retry queue and its resubmission of payments handed to the wallet. Quotes are asked for
 * by message and read from the recorded replies. Retry entries are written to the actor's own
 * queue in the shared database, and each `tick()` then lets the actor do a round of work. Results
 * show in the number of requests the fake received, the commands told to the wallet and what is
 * left in the queue.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wallet/chain/arc_follow_test_support.h"

namespace qm::wallet::arc_follow_testing {
namespace {

using qm::testing::ArcRoute;
using qm::testing::ArcScriptedAnswer;
using qm::testing::RegtestChain;
using TS = TransactionStatus;

class ArcRetryTest : public ArcFollowTest {
 protected:
  // Builds a new queue object on each call. The name and the database are what it shares with the
  // actor, so entries put in here are found by the actor and `queued()` sees what the actor has
  // left.
  runtime::Queue<ValueMap> queue() {
    return runtime::Queue<ValueMap>(
        ARCActor::kRetryQueueName, std::make_shared<runtime::DbStorage>(db),
        std::make_shared<runtime::ExponentialBackoff>(Duration::seconds(10), Duration::seconds(300), 10));
  }
  void enqueue(ValueMap payload) { loop->runUntilComplete(queue().enqueue(std::move(payload))); }
  // Writes no `beefHex`, so these retries run with the raw transaction alone.
  void enqueue(const bsv::Transaction& tx) {
    ValueMapBuilder b;
    b.set("txid", Value(tx.txid())).set("walletId", Value("w1")).set("rawTxHex", Value(tx.toHex()));
    enqueue(std::move(b).build());
  }
  std::int64_t queued() { return loop->runUntilComplete(queue().length()); }

  bsv::Transaction spendCoinbase(std::int64_t height) {
    return chain.spend({chain.coinbaseCoin(height)}, RegtestChain::key(1),
                       {bsv::TxOutput{100000, RegtestChain::key(2).lockingScript()}});
  }

  std::string quote(const std::shared_ptr<runtime::LocalActorRef>& arc) {
    // Clears earlier replies, so the front one is the answer to this request.
    replies->clear();
    arc->tell(std::make_shared<GetFeeRateMessage>(), asker);
    loop->runUntil([&] { return !replies->empty(); });
    return replies->front();
  }
};

TEST_F(ArcRetryTest, QuotesThePublishedRateUnlessItIsBelowTheFloorAndAsksForEveryQuote) {
  auto floored = startArc(ArcSetup{.floor = FeeRate{100, 1000}});
  auto plain = startArc(ArcSetup{.name = "arc-actor-2"});
  settle();
  // Each of the two actors has asked for the policy once on starting. Those requests are taken off
  // so that the last check counts one request per quote.
  const std::size_t atStart = fake.count(ArcRoute::policy);
  struct Case {
    std::string name;
    bool withFloor;
    std::int64_t satoshis;
    std::int64_t bytes;
    std::string quote;
  };
  // The equal case is 1 per 10 against a floor of 100 per 1000: both cross products are 1000, and
  // the published form is kept, which its text makes visible.
  const Case cases[] = {
      {"below the floor", true, 50, 1000, "FeeRateQuote(100 sat/1000 bytes)"},
      {"above the floor in other units", true, 1, 1, "FeeRateQuote(1 sat/1 bytes)"},
      {"equal rates keep the published one", true, 1, 10, "FeeRateQuote(1 sat/10 bytes)"},
      {"below by a hair", true, 1000000, 10000001, "FeeRateQuote(100 sat/1000 bytes)"},
      {"no floor", false, 1, 1000, "FeeRateQuote(1 sat/1000 bytes)"},
      {"no floor, a high rate", false, 500, 1000, "FeeRateQuote(500 sat/1000 bytes)"},
  };
  for (const auto& c : cases) {
    fake.setPolicy(Value(c.satoshis), Value(c.bytes));
    EXPECT_EQ(quote(c.withFloor ? floored : plain), c.quote) << c.name;
  }
  EXPECT_EQ(atStart, 2u);
  EXPECT_EQ(fake.count(ArcRoute::policy), atStart + std::size(cases)) << "nothing is cached";
}

// The policy is requested once at the start and once per quote. The failed answer is not kept, so
// the second quote succeeds as soon as the fake recovers, which makes three requests.
TEST_F(ArcRetryTest, AFailedPolicyRequestIsNotRemembered) {
  fake.setPolicyBody(500, "down");
  auto arc = startArc();
  settle();
  EXPECT_EQ(fake.count(ArcRoute::policy), 1u);
  EXPECT_EQ(quote(arc), "FeeRateQuote(failed: ARC's policy could not be read: ArcException: Failed to get policy: down)");
  fake.setPolicy(Value(5), Value(1000));
  EXPECT_EQ(quote(arc), "FeeRateQuote(5 sat/1000 bytes)");
  EXPECT_EQ(fake.count(ArcRoute::policy), 3u);

  auto none = startArc(ArcSetup{.withService = false, .name = "arc-actor-2"});
  EXPECT_EQ(quote(none), "FeeRateQuote(failed: ARC service not available)");
}

TEST_F(ArcRetryTest, AQuoteDuringTheStartRequestSharesIt) {
  fake.setPolicy(Value(7), Value(1000));
  fake.hold(ArcRoute::policy);
  auto arc = startArc();
  arc->tell(std::make_shared<GetFeeRateMessage>(), asker);
  loop->runUntil([&] { return fake.count(ArcRoute::policy) == 1; });
  // Gives a second request the chance to appear and the quote the chance to be answered early.
  // Neither may happen while the first request is held, and after the release one answer serves
  // both.
  loop->runUntilIdle();
  EXPECT_TRUE(replies->empty());
  fake.release(ArcRoute::policy);
  loop->runUntil([&] { return !replies->empty(); });
  EXPECT_EQ(replies->front(), "FeeRateQuote(7 sat/1000 bytes)");
  EXPECT_EQ(fake.count(ArcRoute::policy), 1u);
}

TEST_F(ArcRetryTest, APassHandlesAtMostFiveDueEntries) {
  chain.mine();
  std::vector<bsv::Transaction> txs;
  for (std::int64_t h = 1; h <= 7; ++h) {
    txs.push_back(spendCoinbase(h));
    enqueue(txs.back());
  }
  auto arc = startArc();
  tick();
  // Seven entries are due at once: the first pass takes five, the second the remaining two, and
  // the third finds nothing.
  EXPECT_EQ(fake.count(ArcRoute::submit), 5u);
  tick();
  EXPECT_EQ(fake.count(ArcRoute::submit), 7u);
  tick();
  EXPECT_EQ(fake.count(ArcRoute::submit), 7u);
  EXPECT_EQ(queued(), 0);
  for (const auto& tx : txs) {
    EXPECT_EQ(commandsFor(tx.txid()).front(), "broadcast " + tx.txid() + " SEEN_ON_NETWORK");
  }
}

// The entry lacks `rawTxHex`, so each attempt throws before anything is submitted.
TEST_F(ArcRetryTest, AnEntryWithoutRawHexBacksOffUntilItIsDeadLetteredAtTheTenthAttempt) {
  LogCapture logs;
  ValueMapBuilder b;
  b.set("txid", Value(caseTxid(1))).set("walletId", Value("w1"));
  enqueue(std::move(b).build());
  auto arc = startArc();
  std::vector<std::int64_t> failedAt;
  auto failures = [&] {
    std::size_t n = 0;
    for (const auto& line : logs.lines()) {
      if (line.find("Error processing broadcast retry queue: ") != std::string::npos) ++n;
    }
    return n;
  };
  // Unshortened, the nine waits between ten attempts add up to 20 + 40 + 80 + 160 + 5 * 300 = 1800
  // s. Three hours run far beyond that, so an eleventh attempt would show up in the count.
  while (elapsed() < 3 * 3600) {
    tick();
    // A failure ends its pass, so a tick adds at most one and the time noted belongs to that
    // attempt.
    if (failures() > failedAt.size()) failedAt.push_back(elapsed());
  }
  ASSERT_EQ(failedAt.size(), 10u);
  EXPECT_TRUE(logs.contains("rawTxHex"));
  // Each wait is at least three quarters of min(10 s * 2^attempts, 300 s).
  for (std::size_t i = 1; i < failedAt.size(); ++i) {
    // The first wait must be at least 20 * 3/4 = 15 s. From the fifth on, 320 s is capped at 300
    // and the least wait is 225 s.
    const std::int64_t least = std::min<std::int64_t>(10 * (std::int64_t{1} << i), 300) * 3 / 4;
    EXPECT_GE(failedAt[i] - failedAt[i - 1], least) << "after attempt " << i;
  }
  EXPECT_EQ(queued(), 0);
  EXPECT_EQ(fake.count(ArcRoute::submit), 0u);
}

// A rejection is a final answer, not a failed attempt: the entry leaves the queue and the next
// tick sends nothing. The broadcast command comes first, before the answer is applied to the
// transaction.
TEST_F(ArcRetryTest, ARetryAnsweredRejectedCompletesItsEntryAndFailsTheTransaction) {
  auto tx = spendCoinbase(1);
  fake.script(tx.txid(), {ArcScriptedAnswer::rejected("bad-txns")});
  enqueue(tx);
  auto arc = startArc();
  tick();
  const std::string id = tx.txid();
  EXPECT_EQ(commandsFor(id), (std::vector<std::string>{"broadcast " + id + " REJECTED", "update " + id + " failed @w1",
                                                       "void " + id + " REJECTED @w1", "record " + id + " REJECTED arc"}));
  EXPECT_EQ(queued(), 0);
  tick();
  EXPECT_EQ(fake.count(ArcRoute::submit), 1u);
}

// The four rows differ in what decides a resubmission. Only the incoming ones without a held
// payment qualify, whether pending or broadcast; the sign of the amount tells incoming from
// outgoing.
TEST_F(ArcRetryTest, AHandedOverPaymentTheProcessorDoesNotKnowIsSentAgainAtMostEveryThirtyMinutes) {
  auto incoming = spendCoinbase(1);
  auto outgoing = spendCoinbase(2);
  auto held = spendCoinbase(3);
  auto taken = spendCoinbase(4);
  storeRow("w1", incoming.txid(), TS::broadcast, 100000, incoming.toHex());
  storeRow("w1", outgoing.txid(), TS::broadcast, -100000, outgoing.toHex());
  storeRow("w1", held.txid(), TS::broadcast, 100000, held.toHex());
  storeHeld("w1", held.txid());
  storeRow("w1", taken.txid(), TS::pending, 100000, taken.toHex());
  for (const auto* tx : {&incoming, &outgoing, &held}) {
    fake.script(tx->txid(), {ArcScriptedAnswer::failure(404, "not found")});
  }
  // Unknown at first, then taken by the resubmission.
  fake.script(taken.txid(), {ArcScriptedAnswer::failure(404, "not found"), ArcScriptedAnswer::status("SEEN_ON_NETWORK")});
  auto arc = startArc();
  // Looks for the raw hex in posted bodies, so status questions about the same transaction are not
  // counted.
  auto submitted = [&](const bsv::Transaction& tx) {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) {
      if (r.method == "POST" && r.body.find(tx.toHex()) != std::string::npos) {
        ++n;
      }
    }
    return n;
  };
  tick();
  EXPECT_EQ(submitted(incoming), 1u);
  EXPECT_EQ(submitted(taken), 1u);
  EXPECT_EQ(commandsFor(taken.txid()), (std::vector<std::string>{"update " + taken.txid() + " seenOnNetwork @w1"}));
  while (elapsed() < 1800) tick();
  // The first resubmission happened during the first tick, some time after the start, so at 1800 s
  // since the start its thirty minutes are not quite over. The next tick crosses them.
  EXPECT_EQ(submitted(incoming), 1u) << "a failed resubmission waits too";
  tick();
  EXPECT_EQ(submitted(incoming), 2u);
  EXPECT_EQ(submitted(outgoing), 0u);
  EXPECT_EQ(submitted(held), 0u);
  // The outgoing payment was asked about just as often as the incoming one, so it stayed unsent by
  // decision and not because its status was never looked up.
  EXPECT_EQ(statusAsks(outgoing.txid()), statusAsks(incoming.txid()));
}

}  // namespace
}  // namespace qm::wallet::arc_follow_testing
