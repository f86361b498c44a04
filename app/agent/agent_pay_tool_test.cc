/*
 * Checks the pay tool from its arguments to the answer text, the log entry and the payment that
 * reached the fake environment. One test drives the payment lane with bare futures; the others
 * build a `PayRig`, make calls, and answer the waiting question or advance the virtual clock in
 * between. The request id ties the steps together: it finds the entry, whose result is rewritten
 * as the payment moves on and decides what a repeated call is told. Where a table gives each case
 * a new rig, totals, policies and used ids do not carry over to the next case.
 */
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/agent/agent_check.h"
#include "app/agent/agent_pay_tool.h"
#include "app/agent/agent_pay_tool_rig.h"
#include "app/models/console_line.h"
#include "app/services/payment_link.h"

namespace qm::app::agent {
namespace agent_pay_tool_test {

using pay_rig::PayRig;

// 66 hex digits beginning with 02, the form of a compressed public key. The tool takes it as a
// payment key, and it belongs to neither of the rig's contacts.
const std::string kKey = "02" + std::string(64, 'b');

// A missing entry becomes "(none)", so a failed comparison prints something readable and the stage
// recorder below can tell that nothing is logged yet.
std::string resultOf(const std::optional<AgentCall>& entry) { return entry ? entry->result : "(none)"; }

std::optional<AgentCheck> checkOf(const std::optional<AgentCall>& entry) {
  return entry ? AgentCheck::parse(entry->check) : std::nullopt;
}

// Null means there is no structured content, it is not a map, or the key is absent. A key that is
// present with a null value gives a pointer to a null value instead, which is how tests tell "txid
// is null" from "no txid key". The pointer looks into `r`, so `r` must outlive it.
const Value* field(const AgentToolResult& r, std::string_view key) {
  return r.structured && r.structured->isMap() ? r.structured->asMap().find(key) : nullptr;
}

// A missing key, a null and a value that is not text all come back as "", so tests that care about
// the difference use `field`.
std::string textField(const AgentToolResult& r, std::string_view key) {
  const Value* v = field(r, key);
  return v != nullptr && v->isText() ? std::string(v->asText()) : "";
}

// Queues four actions on one lane: one that waits, one that returns a failed future, one that
// throws before returning a future, and one that succeeds. Both kinds of failure must end in their
// own caller's future and still let the next action start.
TEST(AgentPayLane, ActionsRunOneAtATimeInOrderAndAFailureNeverBreaksTheChain) {
  auto loop = EventLoop::createVirtual();
  Future<void> lane = makeReadyFuture();
  std::vector<std::string> events;
  Completer<void> firstMayEnd;
  auto first = queued<int>(lane, [&]() -> Future<int> {
    events.push_back("first starts");
    // The inner lambda is a coroutine and a temporary, gone once this statement ends while the
    // coroutine still waits. The gate and the list pointer are therefore passed as parameters,
    // which live in the coroutine's frame; captures would be read from a destroyed lambda.
    return [](Completer<void> gate, std::vector<std::string>* events) -> Future<int> {
      auto waiting = gate.future();
      co_await waiting;
      events->push_back("first ends");
      co_return 1;
    }(firstMayEnd, &events);
  });
  auto second = queued<int>(lane, [&]() -> Future<int> {
    events.push_back("second fails");
    return makeFailedFuture<int>(std::make_exception_ptr(StateError("broken")));
  });
  auto third = queued<int>(lane, [&]() -> Future<int> {
    events.push_back("third throws at once");
    throw StateError("thrown");
  });
  auto fourth = queued<int>(lane, [&]() -> Future<int> {
    events.push_back("fourth runs");
    return makeReadyFuture(4);
  });
  loop->runUntilIdle();
  // The first action is still at its gate, so none of the three behind it may have started.
  EXPECT_EQ(events, std::vector<std::string>{"first starts"});
  firstMayEnd.complete();
  loop->runUntilIdle();
  EXPECT_EQ(events, (std::vector<std::string>{"first starts", "first ends", "second fails", "third throws at once",
                                              "fourth runs"}));
  EXPECT_EQ(first.get(), 1);
  EXPECT_TRUE(second.hasError());
  EXPECT_TRUE(third.hasError());
  EXPECT_EQ(fourth.get(), 4);
  EXPECT_TRUE(lane.isCompleted());
}

// Both calls are made before the test runs either to its end. The second must find the first one's
// entry instead of paying again, which depends on the starts being queued one behind the other.
TEST(AgentPayTool, TwoPaysWithOneRequestIdStartedTogetherPayOnce) {
  PayRig r;
  auto first = r.call(r.payer, "pay", PayRig::payArgs("Alice", 1000, "r-1"));
  // Another spelling and another amount under the same id. The repeat answer still names 1000
  // satoshis and "Alice", because it is built from the logged payment and not from the new
  // arguments.
  auto second = r.call(r.payer, "pay", PayRig::payArgs("alice", 1500, "r-1"));
  const AgentToolResult a = r.run(first);
  const AgentToolResult b = r.run(second);
  ASSERT_EQ(r.fake->peerPayments.size(), 1u);
  EXPECT_EQ(r.fake->peerPayments[0].amountSats, 1000);
  EXPECT_EQ(r.fake->peerPayments[0].peerId, r.alicePeer);
  EXPECT_FALSE(a.isError) << a.text;
  EXPECT_TRUE(a.text.starts_with("Paid 1000 satoshis of BSV to Alice. ")) << a.text;
  EXPECT_EQ(textField(a, "status"), "paid");
  EXPECT_FALSE(b.isError) << b.text;
  const std::string txid = textField(a, "txid");
  ASSERT_FALSE(txid.empty());
  EXPECT_EQ(b.text, "Already paid under request_id r-1: 1000 satoshis of BSV to Alice, txid " + txid + ".");
  ASSERT_NE(field(b, "repeat"), nullptr);
  EXPECT_TRUE(field(b, "repeat")->asBool());
  EXPECT_EQ(textField(b, "status"), "paid");
  EXPECT_EQ(textField(b, "request_id"), "r-1");
  EXPECT_EQ(r.entries().size(), 1u) << "a repeat answer logs nothing";
}

TEST(AgentPayTool, APayAllowedAtOnceAnswersWithTheSendAndItsStructuredContent) {
  PayRig r;
  const AgentToolResult a = r.callNow(r.payer, "pay", PayRig::payArgs("Alice", 1200, "r-1"));
  // The fake gives its first payment this 64-digit txid, so the whole answer text can be compared.
  const std::string txid = std::string(63, '0') + "1";
  EXPECT_EQ(a.text, "Paid 1200 satoshis of BSV to Alice. Paid directly, with proof. txid " + txid);
  EXPECT_EQ(textField(a, "txid"), txid);
  // An outcome without txid answers null.
  r.fake->peerOutcomes.push_back(AgentPayOutcome{true, std::nullopt, "The payee is offline: it waits in their mailbox "
                                                                     "until they collect it.", {}});
  const AgentToolResult offline = r.callNow(r.payer, "pay", PayRig::payArgs("Alice", 300, "r-2"));
  EXPECT_EQ(offline.text, "Paid 300 satoshis of BSV to Alice. The payee is offline: it waits in their mailbox until "
                          "they collect it.");
  // The key stays in the content with a null value, so a client finds the same keys with or
  // without a txid.
  EXPECT_TRUE(field(offline, "txid")->isNull());
  ASSERT_TRUE(a.structured);
  EXPECT_EQ(a.structured->asMap().size(), 5u);
  const std::vector<std::string> keys = {"status", "currency", "txid", "amount_sats", "to"};
  // The map is walked in its own order, so this pins the order of the keys as well as their names.
  std::size_t i = 0;
  for (const auto& [key, value] : a.structured->asMap()) {
    EXPECT_EQ(key, keys[i++]);
  }
  EXPECT_EQ(field(a, "amount_sats")->asInt(), 1200);
  EXPECT_EQ(textField(a, "currency"), "BSV");
  EXPECT_EQ(textField(a, "to"), "Alice");
}

// 6000 is above the ask limit of 5000 but below the single limit of 10000, so each case opens a
// question that nobody answers. What varies is how long the caller is kept: values are held
// between 0 and 55, so 120 waits 55 seconds and -5 waits none.
TEST(AgentPayTool, WaitSecondsHoldTheCallerOnTheVirtualClock) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> waitSeconds;
    std::int64_t waitedSeconds;
  };
  const Case cases[] = {
      {"no argument: 30 seconds", std::nullopt, 30},
      {"0 answers at once", 0, 0},
      {"30", 30, 30},
      {"55", 55, 55},
      {"120 is held to 55", 120, 55},
      {"a negative wait is 0", -5, 0},
  };
  for (const Case& c : cases) {
    PayRig r;
    // Taken before the call, because the owner's 600 seconds count from the asking. The
    // `answer_by` time must come out the same whether the caller waited 0 or 55 seconds.
    const DateTime asked = loopNow();
    const Duration start = r.loop().now();
    const AgentToolResult a = r.callNow(r.payer, "pay", PayRig::payArgs("Alice", 6000, "r-w", c.waitSeconds));
    EXPECT_EQ((r.loop().now() - start).inSeconds(), c.waitedSeconds) << c.name;
    EXPECT_FALSE(a.isError) << c.name;
    const std::string answerBy = asked.add(Duration::seconds(600)).toUtc().toIso8601String();
    EXPECT_EQ(a.text, "Waiting for the owner to approve paying 6000 satoshis of BSV to Alice (Above your \"ask me\" "
                      "limit of 5000 sats). They have until " +
                          answerBy +
                          ". Check with get_payment (request_id r-w) or list_waiting_payments; do not pay again.")
        << c.name;
    EXPECT_EQ(textField(a, "status"), "waiting_for_owner") << c.name;
    EXPECT_EQ(textField(a, "request_id"), "r-w") << c.name;
    EXPECT_EQ(textField(a, "reason"), "Above your \"ask me\" limit of 5000 sats") << c.name;
    EXPECT_EQ(textField(a, "answer_by"), answerBy) << c.name;
    EXPECT_EQ(resultOf(r.entryOf("r-w")), "awaiting") << c.name;
    ASSERT_NE(r.waitingQuestion(), nullptr) << c.name << ": the question stays after the caller left";
  }
}

TEST(AgentPayTool, AnAnswerWithinTheWaitIsTheCallsAnswer) {
  PayRig r;
  auto paying = r.call(r.payer, "pay", PayRig::payArgs("Alice", 6000, "r-1"));
  // 12 seconds is within the default wait of 30, so the caller is still there when the owner
  // answers.
  r.loop().advance(Duration::seconds(12));
  ASSERT_NE(r.waitingQuestion(), nullptr);
  r.waitingQuestion()->answer(AgentApprovalAnswer::yes);
  r.loop().runUntilIdle();
  // The answer ends the wait at once; the remaining 18 seconds need not pass.
  ASSERT_TRUE(paying.isCompleted());
  const AgentToolResult a = paying.get();
  EXPECT_TRUE(a.text.starts_with("Paid 6000 satoshis of BSV to Alice. ")) << a.text;
  // A payment the owner agreed to ends as "approved" in the log, while one the rules allowed by
  // themselves ends as "paid".
  EXPECT_EQ(resultOf(r.entryOf("r-1")), "approved");
}

// The totals in a question include the payment being asked about. Payments of 1000, 2000 and 500
// are made first, at 0 minutes, 30 minutes and 2 hours 30 minutes, and the question for 7000
// follows the last of them at once.
TEST(AgentPayTool, TheQuestionCarriesTheTotalsThisPaymentWouldMake) {
  PayRig r;
  r.callNow(r.payer, "pay", PayRig::payArgs("Alice", 1000, "r-a"));
  r.loop().advance(Duration::minutes(30));
  r.callNow(r.payer, "pay", PayRig::payArgs("Bob", 2000, "r-b"));
  // Two hours later: the first two still count for the day and week, none
  // for the hour.
  r.loop().advance(Duration::hours(2));
  r.callNow(r.payer, "pay", PayRig::payArgs("Bob", 500, "r-c"));
  // `payArgs` has no parameter for a note, so its map is copied into a new builder and extended.
  // The wait of 0 returns the call while the question stays open.
  ValueMapBuilder args(PayRig::payArgs("Alice", 7000, "r-d", 0).asMap());
  args.set("note", "beans for the office");
  const DateTime asked = loopNow();
  r.callNow(r.payer, "pay", std::move(args).buildValue());
  auto q = r.waitingQuestion();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->clientName, "Claude");
  EXPECT_EQ(q->walletLabel, "Agent");
  EXPECT_EQ(q->payee.kind, AgentPayeeKind::contact);
  EXPECT_EQ(q->payee.id, r.alicePeer);
  EXPECT_EQ(q->payee.contact, "Alice");
  EXPECT_EQ(q->requestId, "r-d");
  EXPECT_EQ(q->amountSats, 7000);
  EXPECT_EQ(q->agentReason, "for the coffee beans");
  EXPECT_EQ(q->note, "beans for the office");
  // The day would reach 10500 of 50000 and the single limit is 10000, so being above the ask limit
  // is the reason left for asking.
  EXPECT_EQ(q->why, (SpendReason{SpendRule::aboveAskLimit, 5000, 0}));
  // 1000 + 2000 + 500 = 3500 already spent, plus the 7000 asked for, gives 10500 for the day and
  // for the week.
  EXPECT_EQ(q->dayTotal, 7000 + 3500);
  EXPECT_EQ(q->dayLimit, 50000);
  EXPECT_EQ(q->weekTotal, 7000 + 3500);
  EXPECT_EQ(q->weekLimit, 200000);
  // The first two payments are 2 hours 30 minutes and 2 hours old and drop out of the hour. The
  // payment of 500 and the one asked about make 2.
  EXPECT_EQ(q->hourCount, 2);
  EXPECT_EQ(q->hourLimit, 6);
  EXPECT_EQ(q->expiresAt, asked.add(Duration::seconds(600)));
}

// Follows one entry through its results. The amounts choose the path: 1000 is allowed at once,
// 6000 is above the ask limit of 5000 and opens a question, and 20000 is over the single limit of
// 10000 and is refused outright.
TEST(AgentPayTool, EveryStageOfTheEntryIsWrittenWithItsCheck) {
  struct Case {
    const char* name;
    std::int64_t amount;
    std::optional<AgentApprovalAnswer> answer;  // none: nobody is asked
    bool paymentFails;
    // The distinct results the entry shows, in order. An approved payment goes from "awaiting"
    // through "pending" before its final result, so the log shows that a send was begun.
    std::vector<std::string> stages;
    AgentCheckKind check;
    std::string answerStart;
    bool isError;
  };
  const Case cases[] = {
      {"allowed at once", 1000, std::nullopt, false, {"pending", "paid"}, AgentCheckKind::withinLimits,
       "Paid 1000 satoshis of BSV to Alice. ", false},
      {"allowed, the payment fails", 1000, std::nullopt, true, {"pending", "failed"}, AgentCheckKind::withinLimits,
       "The payment did not go through: The payee could not be reached.", true},
      {"asked, yes", 6000, AgentApprovalAnswer::yes, false, {"awaiting", "pending", "approved"},
       AgentCheckKind::saidYes, "Paid 6000 satoshis of BSV to Alice. ", false},
      {"asked, yes, the payment fails", 6000, AgentApprovalAnswer::yes, true, {"awaiting", "pending", "failed"},
       AgentCheckKind::saidYes, "The payment did not go through: The payee could not be reached.", true},
      {"asked, no", 6000, AgentApprovalAnswer::no, false, {"awaiting", "denied"}, AgentCheckKind::saidNo,
       "The owner said no.", true},
      {"asked, no and pause", 6000, AgentApprovalAnswer::noAndPause, false, {"awaiting", "denied"},
       AgentCheckKind::saidNo, "The owner said no.", true},
      {"asked, nobody answers", 6000, AgentApprovalAnswer::timedOut, false, {"awaiting", "expired"},
       AgentCheckKind::noAnswer, "Waiting for the owner to approve paying 6000", false},
      {"refused by a rule", 20000, std::nullopt, false, {"refused"}, AgentCheckKind::refusedRule,
       "Refused: Over the single-payment limit of 10000 sats.", true},
  };
  for (const Case& c : cases) {
    PayRig r;
    // Holding the payment keeps the entry at "pending" long enough to be read; otherwise a single
    // run of the loop would go past that stage.
    r.env->hold = true;
    if (c.paymentFails) {
      // Here the environment returns an outcome that reports a failure along with its error codes,
      // unlike `payThrows`, where the payment throws.
      r.fake->peerOutcomes.push_back(AgentPayOutcome{false, std::nullopt, "The payee could not be reached.",
                                                     {ErrorCode::paymentFailed, ErrorCode::unknown}});
    }
    std::vector<std::string> stages;
    // Adds the entry's result only when it differs from the last one seen, so calling this twice
    // at the same stage adds nothing, and the time before the first write is skipped.
    auto note = [&] {
      const std::string now = resultOf(r.entryOf("r-1"));
      if (now != "(none)" && (stages.empty() || stages.back() != now)) stages.push_back(now);
    };
    auto paying = r.call(r.payer, "pay", PayRig::payArgs("Alice", c.amount, "r-1", 55));
    r.loop().runUntilIdle();
    note();
    DateTime answeredAt;
    // `timedOut` marks the case and is not passed to `answer`. Advancing 600 seconds first passes
    // the caller's wait of 55, so the caller is told the payment is waiting, without an error, and
    // then the question runs out and the entry becomes "expired".
    if (c.answer == AgentApprovalAnswer::timedOut) {
      r.loop().advance(Duration::seconds(600));
    } else if (c.answer) {
      ASSERT_NE(r.waitingQuestion(), nullptr) << c.name;
      // The 7 seconds set the time of the answer apart from the time of the question, so a check
      // stamped with the wrong one would fail the comparison below.
      r.loop().advance(Duration::seconds(7));
      answeredAt = loopNow();
      r.waitingQuestion()->answer(*c.answer);
      r.loop().runUntilIdle();
    }
    note();
    // Nothing is held where the owner said no, nobody answered or a rule refused, since those
    // payments do not reach the environment.
    if (r.env->heldCount() > 0) {
      r.env->release();
      r.loop().runUntilIdle();
      note();
    }
    const AgentToolResult a = r.run(paying);
    note();
    EXPECT_EQ(stages, c.stages) << c.name;
    EXPECT_TRUE(a.text.starts_with(c.answerStart)) << c.name << ": " << a.text;
    EXPECT_EQ(a.isError, c.isError) << c.name;
    const std::optional<AgentCall> entry = r.entryOf("r-1");
    const std::optional<AgentCheck> check = checkOf(entry);
    ASSERT_TRUE(check) << c.name;
    EXPECT_EQ(check->kind, c.check) << c.name;
    EXPECT_FALSE(check->draft) << c.name;
    EXPECT_EQ(entry->summary, "pay " + std::to_string(c.amount) + " sats") << c.name;
    EXPECT_EQ(entry->payeeName, "Alice") << c.name;
    EXPECT_EQ(entry->agentReason, "for the coffee beans") << c.name;
    EXPECT_EQ(r.entries().size(), 1u) << c.name << ": one entry, written again as it moves on";
    switch (c.check) {
      case AgentCheckKind::withinLimits:
        // The day's total counts this payment itself. It is the first in a new rig, so the total
        // equals the amount.
        EXPECT_EQ(check->day, c.amount) << c.name;
        EXPECT_EQ(check->dayLimit, 50000) << c.name;
        EXPECT_EQ(check->singleLimit, 10000) << c.name;
        break;
      case AgentCheckKind::saidYes:
      case AgentCheckKind::saidNo:
        EXPECT_EQ(check->at, answeredAt) << c.name;
        EXPECT_EQ(check->why, (SpendReason{SpendRule::aboveAskLimit, 5000, 0})) << c.name;
        break;
      case AgentCheckKind::noAnswer:
        // Nobody answered, so the check carries no answer time; the entry's reason says why it
        // ended.
        EXPECT_FALSE(check->at) << c.name;
        EXPECT_EQ(entry->reason, "No answer in time") << c.name;
        break;
      case AgentCheckKind::refusedRule:
        EXPECT_EQ(check->why, (SpendReason{SpendRule::overSingle, 10000, 0})) << c.name;
        break;
      default:
        break;
    }
    if (c.paymentFails) {
      EXPECT_EQ(entry->reason, "The payee could not be reached.") << c.name;
      // The error codes are stored by name and in the order the outcome listed them.
      EXPECT_EQ(entry->problems, (std::vector<std::string>{"paymentFailed", "unknown"})) << c.name;
    }
    if (c.answer == AgentApprovalAnswer::no) {
      EXPECT_EQ(entry->reason, "The owner said no") << c.name;
    }
    // Of all the cases, only "no and pause" may leave agent access paused; a plain no affects just
    // its own payment.
    EXPECT_EQ(r.access->paused(), c.answer == AgentApprovalAnswer::noAndPause) << c.name;
  }
}

// The question outlives the call that opened it. The caller leaves at once with a wait of 0, and a
// yes 200 seconds later, within the 600 allowed, still sends the payment with nobody waiting for
// the result.
TEST(AgentPayTool, TheOwnersYesAfterTheCallerStoppedWaitingStillPays) {
  PayRig r;
  const AgentToolResult waiting = r.callNow(r.payer, "pay", PayRig::payArgs("Alice", 6000, "r-1", 0));
  EXPECT_EQ(textField(waiting, "status"), "waiting_for_owner");
  EXPECT_TRUE(r.fake->peerPayments.empty());
  r.loop().advance(Duration::seconds(200));
  r.waitingQuestion()->answer(AgentApprovalAnswer::yes);
  r.loop().runUntilIdle();
  ASSERT_EQ(r.fake->peerPayments.size(), 1u);
  EXPECT_EQ(resultOf(r.entryOf("r-1")), "approved");
  EXPECT_TRUE(r.approvals->pending().empty());
  const AgentToolResult again = r.callNow(r.payer, "pay", PayRig::payArgs("Alice", 6000, "r-1"));
  EXPECT_TRUE(again.text.starts_with("Already paid under request_id r-1: 6000 satoshis of BSV to Alice, txid "))
      << again.text;
  // A repeat reports the entry's own result as its status, so this says "approved" where a repeat
  // of a payment allowed at once says "paid".
  EXPECT_EQ(textField(again, "status"), "approved");
  EXPECT_EQ(r.fake->peerPayments.size(), 1u);
}

TEST(AgentPayTool, RepeatedRequestIdsAnswerByTheNewestEntry) {
  PayRig r;
  // Refused entries do not block the id: the daily limit frees up.
  r.setPolicy([](WalletPolicy& p) { p.maxDaySats = 3000; });
  // This spends 2000 of the 3000 allowed for the day. Another 2000 would make 4000, so r-b is
  // refused, and once the limit is back at 50000 the same id pays.
  EXPECT_FALSE(r.callNow(r.payer, "pay", PayRig::payArgs("Alice", 2000, "r-a")).isError);
  const AgentToolResult refused = r.callNow(r.payer, "pay", PayRig::payArgs("Alice", 2000, "r-b"));
  EXPECT_EQ(refused.text, "Refused: Over the daily limit: 2000 of 3000 sats spent in the last 24 hours.");
  EXPECT_EQ(resultOf(r.entryOf("r-b")), "refused");
  r.setPolicy([](WalletPolicy& p) { p.maxDaySats = 50000; });
  const AgentToolResult paid = r.callNow(r.payer, "pay", PayRig::payArgs("Alice", 2000, "r-b"));
  EXPECT_TRUE(paid.text.starts_with("Paid 2000 ")) << paid.text;
  EXPECT_EQ(r.fake->peerPayments.size(), 2u);

  // A denied id stays denied, whatever is asked under it later.
  r.callNow(r.payer, "pay", PayRig::payArgs("Alice", 6000, "r-d", 0));
  r.waitingQuestion()->answer(AgentApprovalAnswer::no);
  r.loop().runUntilIdle();
  // The waiting one: a repeat while the owner still decides.
  r.callNow(r.payer, "pay", PayRig::payArgs("Bob", 6000, "r-w", 0));
  // One nobody answers.
  r.callNow(r.payer, "pay", PayRig::payArgs("Alice", 7000, "r-e", 0));
  // r-e was asked after r-w, so its question is the last in the list. The handle is kept to see
  // later that running out of time counts as answered.
  auto expiring = r.approvals->pending().back();
  // One whose send broke after the entry became pending, before anything
  // left the wallet: settled as failed, so its id may be used again.
  r.env->payThrows.push_back("the wallet worker stopped");
  // 100 is below the ask limit, so the payment goes straight to the environment, where it takes
  // the queued text and throws.
  const AgentToolResult broken = r.callNow(r.payer, "pay", PayRig::payArgs("Alice", 100, "r-p"));
  EXPECT_EQ(broken.text, "The payment did not go through: Bad state: the wallet worker stopped");
  EXPECT_TRUE(broken.isError);
  EXPECT_EQ(resultOf(r.entryOf("r-p")), "failed");

  struct Case {
    const char* name;
    std::string requestId;
    std::int64_t amount;
    std::string text;
    bool isError;
    std::optional<std::string> status;
  };
  // The entry decides the answer, not the new arguments: r-d stays denied for 1 as well as 9999,
  // and r-w still names Bob although the repeated call asks to pay Alice.
  const Case cases[] = {
      {"denied", "r-d", 1, "The owner said no to request_id r-d. Use a new request_id only if the owner asks you to "
                           "try again.", true, std::nullopt},
      {"denied, another amount", "r-d", 9999, "The owner said no to request_id r-d. Use a new request_id only if the "
                                              "owner asks you to try again.", true, std::nullopt},
      {"still waiting", "r-w", 6000, "Still waiting for the owner under request_id r-w: 6000 satoshis of BSV to Bob.",
       false, "awaiting"},
  };
  // These cases share the rig on purpose, since they repeat the ids used above.
  for (const Case& c : cases) {
    const AgentToolResult a = r.callNow(r.payer, "pay", PayRig::payArgs("Alice", c.amount, c.requestId));
    EXPECT_EQ(a.text, c.text) << c.name;
    EXPECT_EQ(a.isError, c.isError) << c.name;
    if (c.status) {
      EXPECT_EQ(textField(a, "status"), *c.status) << c.name;
      EXPECT_TRUE(field(a, "repeat")->asBool()) << c.name;
      EXPECT_TRUE(field(a, "txid")->isNull()) << c.name;
    } else {
      // A denied id is answered as a plain error text, without structured content that could pass
      // for a payment's state.
      EXPECT_FALSE(a.structured) << c.name;
    }
  }
  // Long enough for every open question to run out. An expired id is then answered with an error
  // and opens no new question, even for the same payment.
  r.loop().advance(Duration::seconds(600));
  EXPECT_TRUE(expiring->answered());
  const AgentToolResult late = r.callNow(r.payer, "pay", PayRig::payArgs("Alice", 7000, "r-e"));
  EXPECT_EQ(late.text, "The owner did not answer request_id r-e in time.");
  EXPECT_TRUE(late.isError);
  EXPECT_EQ(r.fake->peerPayments.size(), 2u);
  // The broken one's id goes on as a new attempt.
  const AgentToolResult again = r.callNow(r.payer, "pay", PayRig::payArgs("Alice", 100, "r-p"));
  EXPECT_TRUE(again.text.starts_with("Paid 100 satoshis of BSV to Alice. ")) << again.text;
  // One payment each for r-a, r-b and the second attempt of r-p; the denied, waiting and expired
  // ids added none.
  EXPECT_EQ(r.fake->peerPayments.size(), 3u);
}

// The pause covers a tool that only reads and one that only lists, as well as paying, and it comes
// before anything those tools would answer themselves.
TEST(AgentPayTool, NoAndPausePausesAgentAccessForEveryTool) {
  PayRig r;
  r.callNow(r.payer, "pay", PayRig::payArgs("Alice", 6000, "r-1", 0));
  r.waitingQuestion()->answer(AgentApprovalAnswer::noAndPause);
  r.loop().runUntilIdle();
  EXPECT_TRUE(r.access->paused());
  for (const char* tool : {"get_balance", "pay", "list_waiting_payments"}) {
    const AgentToolResult a = r.callNow(r.payer, tool, PayRig::payArgs("Alice", 10, "r-2"));
    EXPECT_EQ(a.text, "The owner has paused agent access.") << tool;
    EXPECT_TRUE(a.isError) << tool;
  }
}

// Pausing sets the state in memory and also writes it to the preferences. If the write fails,
// access must still count as paused and the owner's no must still be logged and reach the caller.
TEST(AgentPayTool, NoAndPauseWhoseSettingsWriteFailsStillRecordsTheNo) {
  PayRig r;
  ConsoleCapture console;
  auto paying = r.call(r.payer, "pay", PayRig::payArgs("Alice", 6000, "r-1"));
  r.loop().runUntilIdle();
  // Set once the question is open, so the rig's own setup has written its settings and it is the
  // pause that meets the failure.
  r.preferences->failWritesOf("agent_access_v1", "disk full");
  r.waitingQuestion()->answer(AgentApprovalAnswer::noAndPause);
  const AgentToolResult a = r.run(paying);
  EXPECT_EQ(a.text, "The owner said no.");
  EXPECT_EQ(resultOf(r.entryOf("r-1")), "denied");
  EXPECT_TRUE(r.access->paused());
  // The failed write is reported on the console, not to the agent, whose answer is the same as for
  // any other no.
  ASSERT_FALSE(console.lines().empty());
  EXPECT_TRUE(console.lines().back().starts_with("[AgentAccess] Pausing agent access failed: ")) << console.lines().back();
  r.preferences->clearFailures();
}

// With `contactsAndApproved`, an unknown key opens a question even for 1000, well below the ask
// limit. The owner's yes both pays and stores the key, so the next payment to it needs no
// question.
TEST(AgentPayTool, APaymentKeyApprovedOnceIsAddedToTheApprovedKeys) {
  PayRig r;
  r.setPolicy([](WalletPolicy& p) { p.recipients = "contactsAndApproved"; });
  r.callNow(r.payer, "pay", PayRig::payArgs(kKey, 1000, "r-1", 0));
  auto q = r.waitingQuestion();
  ASSERT_NE(q, nullptr);
  EXPECT_EQ(q->why.rule, SpendRule::keyNotApproved);
  EXPECT_EQ(q->payee.kind, AgentPayeeKind::paymentKey);
  q->answer(AgentApprovalAnswer::yes);
  r.loop().runUntilIdle();
  EXPECT_EQ(r.policy().approvedKeys, std::vector<std::string>{kKey});
  ASSERT_EQ(r.fake->keyPayments.size(), 1u);
  const AgentToolResult next = r.callNow(r.payer, "pay", PayRig::payArgs(kKey, 1500, "r-2"));
  EXPECT_TRUE(next.text.starts_with("Paid 1500 satoshis of BSV to BRC-100 key ")) << next.text;
  // No question is open, so the stored key alone let the 1500 through.
  EXPECT_EQ(r.waitingQuestion(), nullptr);
  EXPECT_EQ(r.fake->keyPayments.size(), 2u);
  EXPECT_EQ(r.policy().approvedKeys, std::vector<std::string>{kKey}) << "added once";
}

// A yes does not override the rules: they are checked again when it arrives, against the policy,
// funds and history of that moment. Each case changes one of these while the question is open, and
// the payment of 6000 must then be refused.
TEST(AgentPayTool, AYesThatTheRulesNowRefuseSendsNothing) {
  struct Case {
    const char* name;
    std::function<void(PayRig&)> change;
    // The reason that holds when the yes arrives. The check keeps it beside `why`, the reason for
    // asking, which stays "above the ask limit of 5000" in all cases.
    SpendReason then;
  };
  const Case cases[] = {
      {"a lower single limit", [](PayRig& r) { r.setPolicy([](WalletPolicy& p) { p.maxSingleSats = 5000; }); },
       SpendReason{SpendRule::overSingle, 5000, 0}},
      {"the wallet made everyday", [](PayRig& r) { r.setPolicy([](WalletPolicy& p) { p.kind = "everyday"; }); },
       SpendReason{SpendRule::notAgentWallet, 0, 0}},
      {"the policy gone", [](PayRig& r) { r.run(r.policies.forget(PayRig::kWallet)); },
       SpendReason{SpendRule::noLongerAgentWallet, 0, 0}},
      {"the coins spent elsewhere", [](PayRig& r) { r.setSpendable(700); },
       SpendReason{SpendRule::notEnoughFunds, 0, 700}},
      // A rescan started meanwhile: what it finds first is no shortfall.
      {"the history being checked again, some found",
       [](PayRig& r) {
         // The same 700 as in the case before, but with the history still being checked the reason
         // is `historyNotChecked` instead of `notEnoughFunds`. The 700 found so far is still
         // reported.
         r.setSpendable(700);
         r.fake->histories[PayRig::kWallet] = WalletHistory::checking;
       },
       SpendReason{SpendRule::historyNotChecked, 0, 700}},
      {"the history owed again, nothing found",
       [](PayRig& r) {
         r.setSpendable(0);
         r.fake->histories[PayRig::kWallet] = WalletHistory::owed;
       },
       SpendReason{SpendRule::historyNotChecked, 0, 0}},
  };
  for (const Case& c : cases) {
    PayRig r;
    auto paying = r.call(r.payer, "pay", PayRig::payArgs("Alice", 6000, "r-1"));
    // Runs the first decision to its end under the old state, so the question is open before the
    // change is made.
    r.loop().runUntilIdle();
    c.change(r);
    const DateTime answeredAt = loopNow();
    r.waitingQuestion()->answer(AgentApprovalAnswer::yes);
    const AgentToolResult a = r.run(paying);
    EXPECT_EQ(a.text, "Approved, but refused now: " + c.then.english() + ".") << c.name;
    EXPECT_TRUE(a.isError) << c.name;
    const auto entry = r.entryOf("r-1");
    EXPECT_EQ(resultOf(entry), "refused") << c.name;
    EXPECT_EQ(entry->reason, "Approved, but now: " + c.then.english()) << c.name;
    const auto check = checkOf(entry);
    ASSERT_TRUE(check) << c.name;
    EXPECT_EQ(check->kind, AgentCheckKind::saidYesThenRefused) << c.name;
    EXPECT_EQ(check->then, c.then) << c.name;
    EXPECT_EQ(check->why, (SpendReason{SpendRule::aboveAskLimit, 5000, 0})) << c.name;
    EXPECT_EQ(check->at, answeredAt) << c.name;
    EXPECT_TRUE(r.fake->peerPayments.empty()) << c.name;
  }
}

// Payments that are turned away without asking the owner. Each still leaves a "refused" entry
// whose check tells the kinds apart: a rule, an amount that does not match a link, or a payee
// agents cannot pay.
TEST(AgentPayTool, RefusalsBeforeTheDecision) {
  // The link is built before any rig exists, so it uses peerOf(1), which is the same peer as the
  // rig's Alice. It asks for exactly 5000.
  const std::string link =
      PaymentLink(PaymentLink::Fields{"main", pay_rig::peerOf(1), std::nullopt, 5000, std::nullopt, std::nullopt,
                                      std::nullopt, "7K3QZ9MD", std::nullopt, std::nullopt})
          .format();
  struct Case {
    const char* name;
    std::function<void(PayRig&)> setUp;
    std::string to;
    std::int64_t amount;
    std::string text;
    AgentCheckKind check;
  };
  // In the first case 1000 is within every limit and fails only against the 800 that can be spent.
  // In the last, the key is no contact, and the default policy lets agents pay contacts only.
  const Case cases[] = {
      {"above the spendable amount within every limit", [](PayRig& r) { r.setSpendable(800); }, "Alice", 1000,
       "Refused: Not enough in the agent wallet: 800 sats it can spend now.", AgentCheckKind::refusedRule},
      {"a link asking for another amount", nullptr, link, 4000,
       "This link asks for exactly 5000 satoshis of BSV, not 4000. Pay 5000, or ask the payee for a new link.",
       AgentCheckKind::refusedAmount},
      {"a plain address", nullptr, "1BvBMSEYstWetqTFn5Au4m4GFg7xJaNVN2", 1000,
       "Agents cannot pay plain BSV addresses. Ask for a Quillmoor code or a contact name.",
       AgentCheckKind::refusedPayee},
      {"a stranger under the contacts rule", nullptr, kKey, 1000, "Refused: Agents may pay only your contacts.",
       AgentCheckKind::refusedRule},
  };
  for (const Case& c : cases) {
    PayRig r;
    // Cases without preparation carry an empty function, and calling that would throw.
    if (c.setUp) c.setUp(r);
    const AgentToolResult a = r.callNow(r.payer, "pay", PayRig::payArgs(c.to, c.amount, "r-1"));
    EXPECT_EQ(a.text, c.text) << c.name;
    EXPECT_TRUE(a.isError) << c.name;
    EXPECT_TRUE(r.fake->peerPayments.empty() && r.fake->keyPayments.empty()) << c.name;
    const auto entry = r.entryOf("r-1");
    EXPECT_EQ(resultOf(entry), "refused") << c.name;
    const auto check = checkOf(entry);
    ASSERT_TRUE(check) << c.name;
    EXPECT_EQ(check->kind, c.check) << c.name;
    if (c.check == AgentCheckKind::refusedAmount) {
      // `asked` is the amount the link names and `offered` the amount the agent tried to pay.
      EXPECT_EQ(check->asked, 5000) << c.name;
      EXPECT_EQ(check->offered, 4000) << c.name;
      EXPECT_EQ(entry->reason, "Not the amount the link asks for") << c.name;
    }
  }
}

// Also covers the edge of the ask limit: 5000 is not above 5000, so both payments go through
// without a question.
TEST(AgentPayTool, ALinkOfExactlyItsAmountPaysWithItsReferenceInTheNote) {
  PayRig r;
  const std::string link =
      PaymentLink(PaymentLink::Fields{"main", r.alicePeer, std::nullopt, 5000, std::nullopt, std::nullopt,
                                      std::nullopt, "7K3QZ9MD", std::nullopt, std::nullopt})
          .format();
  // The same link is paid once with a note and once without. The reference is joined to the note
  // with a separator, and stands alone as the note when there is none, so the payee gets it either
  // way.
  ValueMapBuilder args(PayRig::payArgs(link, 5000, "r-1").asMap());
  args.set("note", "beans");
  const AgentToolResult a = r.callNow(r.payer, "pay", std::move(args).buildValue());
  EXPECT_FALSE(a.isError) << a.text;
  ASSERT_EQ(r.fake->peerPayments.size(), 1u);
  EXPECT_EQ(r.fake->peerPayments[0].amountSats, 5000);
  EXPECT_EQ(r.fake->peerPayments[0].note, "beans · ref 7K3QZ9MD");
  EXPECT_EQ(r.fake->peerPayments[0].peerId, r.alicePeer);
  const AgentToolResult bare = r.callNow(r.payer, "pay", PayRig::payArgs(link, 5000, "r-2"));
  EXPECT_FALSE(bare.isError) << bare.text;
  ASSERT_EQ(r.fake->peerPayments.size(), 2u);
  EXPECT_EQ(r.fake->peerPayments[1].note, "ref 7K3QZ9MD");
}

// The id r-1 has already been paid by another client. A client without pay access gets the refusal
// for its access, not the "Already paid" answer, so it learns nothing about that payment from the
// id.
TEST(AgentPayTool, ClientsWithoutPayAccessAreRefusedBeforeAnyRepeatAnswer) {
  struct Case {
    const char* name;
    AgentAccess access;
    std::string text;
    std::string reason;
  };
  const Case cases[] = {
      {"prepare", AgentAccess::prepare, "This agent may not pay. Use prepare_payment: the owner sends it in Quillmoor.",
       "prepare access: no paying"},
      {"read", AgentAccess::read, "This agent may read, but not pay.", "read access: no paying"},
  };
  for (const Case& c : cases) {
    PayRig r;
    r.callNow(r.payer, "pay", PayRig::payArgs("Alice", 1000, "r-1"));
    // Gives the refused entry a later time than the paid one, so that the newest entry is surely
    // the refusal.
    r.loop().advance(Duration::seconds(1));
    AgentClient client{"c_other0001", "Other", c.access};
    const AgentToolResult a = r.callNow(client, "pay", PayRig::payArgs("Alice", 1000, "r-1"));
    EXPECT_EQ(a.text, c.text) << c.name;
    EXPECT_TRUE(a.isError) << c.name;
    const auto newest = r.entries().front();
    EXPECT_EQ(newest.result, "refused") << c.name;
    EXPECT_EQ(newest.clientName, "Other") << c.name;
    EXPECT_EQ(newest.reason, c.reason) << c.name;
    // The payee is looked up and logged even for a client that may not pay, so the owner can see
    // whom it tried to pay.
    EXPECT_EQ(newest.payeeName, "Alice") << c.name;
    const auto check = AgentCheck::parse(newest.check);
    ASSERT_TRUE(check) << c.name;
    EXPECT_EQ(check->kind, AgentCheckKind::refusedAccess) << c.name;
    EXPECT_EQ(check->access, c.access) << c.name;
    // The one payment is the payer's own from the start of the case.
    EXPECT_EQ(r.fake->peerPayments.size(), 1u) << c.name;
  }
}

// Arguments that are missing or of the wrong type are answered before anything is logged. Nothing
// is converted: 5.5 is not rounded, "5" is not read as a number, and a `to` of blanks counts as
// missing.
TEST(AgentPayTool, MissingArgumentsAreAnsweredWithoutAnEntry) {
  struct Case {
    const char* name;
    Value args;
  };
  const Case cases[] = {
      {"no to", Value::map({{"amount_sats", 5}, {"reason", "x"}, {"request_id", "r"}})},
      {"a blank to", Value::map({{"to", "   "}, {"amount_sats", 5}, {"reason", "x"}, {"request_id", "r"}})},
      {"a fraction", Value::map({{"to", "Alice"}, {"amount_sats", 5.5}, {"reason", "x"}, {"request_id", "r"}})},
      {"an amount as text", Value::map({{"to", "Alice"}, {"amount_sats", "5"}, {"reason", "x"}, {"request_id", "r"}})},
      {"no reason", Value::map({{"to", "Alice"}, {"amount_sats", 5}, {"request_id", "r"}})},
      {"no request id", Value::map({{"to", "Alice"}, {"amount_sats", 5}, {"reason", "x"}})},
  };
  for (const Case& c : cases) {
    PayRig r;
    const AgentToolResult a = r.callNow(r.payer, "pay", c.args);
    EXPECT_EQ(a.text, "pay needs to, amount_sats, reason and request_id.") << c.name;
    EXPECT_TRUE(a.isError) << c.name;
    EXPECT_TRUE(r.entries().empty()) << c.name;
  }
  PayRig r;
  // An amount of 0 is well formed, so it passes the argument check and is refused by a rule
  // instead, which does leave an entry.
  const AgentToolResult zero = r.callNow(r.payer, "pay", PayRig::payArgs("Alice", 0, "r-0"));
  EXPECT_EQ(zero.text, "Refused: The amount must be more than 0.");
  EXPECT_EQ(resultOf(r.entryOf("r-0")), "refused");
}

// Shows two kinds of failure: a payment that breaks after its entry was written, and a lookup that
// breaks before. The first must not block the payment queued behind it.
TEST(AgentPayTool, AFailedStartIsAnsweredAndTheLaneGoesOn) {
  PayRig r;
  r.env->hold = true;
  auto broken = r.call(r.payer, "pay", PayRig::payArgs("Alice", 1000, "r-1"));
  auto next = r.call(r.payer, "pay", PayRig::payArgs("Bob", 1000, "r-2"));
  r.loop().runUntilIdle();
  EXPECT_EQ(r.env->heldCount(), 1u) << "the second start waits for the first";
  // The three steps depend on their order. The hold is lifted first so the second payment will not
  // wait, and the text is queued before the release because the held payment looks for it right
  // after its gate opens. The first payment takes the text, and the second finds none.
  r.env->hold = false;
  r.env->payThrows.push_back("the wallet worker stopped");
  r.env->release();
  const AgentToolResult a = r.run(broken);
  // Nothing left the wallet: settled as failed.
  EXPECT_EQ(a.text, "The payment did not go through: Bad state: the wallet worker stopped");
  EXPECT_TRUE(a.isError);
  const AgentToolResult b = r.run(next);
  EXPECT_TRUE(b.text.starts_with("Paid 1000 satoshis of BSV to Bob. ")) << b.text;

  // A lookup that fails before any entry is written.
  r.fake->identityDbOpen = false;
  // With the identity database closed, finding the payee fails before an entry exists. The answer
  // therefore says the payment "could not be made", not that it "did not go through", and nothing
  // is logged under r-3.
  const AgentToolResult c = r.callNow(r.payer, "pay", PayRig::payArgs("Alice", 1000, "r-3"));
  EXPECT_EQ(c.text, "The payment could not be made: Bad state: The identity database is not open");
  EXPECT_FALSE(r.entryOf("r-3"));
}

// The same failing log is met with and without a caller. A caller who still waits gets the error
// as the answer; after the caller has left, it is printed to the console so that it is not lost.
TEST(AgentPayTool, AnApprovalWhoseOutcomeFailsAnswersTheWaitingCallerOrIsPrinted) {
  {
    PayRig r;
    auto paying = r.call(r.payer, "pay", PayRig::payArgs("Alice", 6000, "r-1"));
    r.loop().runUntilIdle();
    // Set after the question opened, so the "awaiting" entry was still written.
    r.calls->fail = true;
    r.waitingQuestion()->answer(AgentApprovalAnswer::yes);
    const AgentToolResult a = r.run(paying);
    EXPECT_EQ(a.text, "The payment could not be made: Bad state: the call log cannot be written");
    EXPECT_TRUE(a.isError);
    // The entry must be marked pending before money is sent. That write fails here, so the owner's
    // yes sends nothing.
    EXPECT_TRUE(r.fake->peerPayments.empty());
    r.calls->fail = false;
  }
  {
    PayRig r;
    ConsoleCapture console;
    // With a wait of 0 the caller has gone by the time the owner answers.
    r.callNow(r.payer, "pay", PayRig::payArgs("Alice", 6000, "r-1", 0));
    r.calls->fail = true;
    r.waitingQuestion()->answer(AgentApprovalAnswer::no);
    r.loop().runUntilIdle();
    r.calls->fail = false;
    ASSERT_FALSE(console.lines().empty());
    EXPECT_EQ(console.lines().back(),
              "[AgentAccess] The payment under request_id r-1 could not be made: Bad state: the call log cannot be "
              "written");
    // The no could not be written, so the log still shows the last stage that was stored.
    EXPECT_EQ(resultOf(r.entryOf("r-1")), "awaiting");
  }
}

}  // namespace agent_pay_tool_test
}  // namespace qm::app::agent
