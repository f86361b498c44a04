/*
 * Drives a real payment service through a rig whose peer-to-peer side, offline sender and wallet
 * release are scripted, while notifications go through a real service into an opened identity
 * database. A test starts a payment, feeds in the answer that the peer-to-peer side would report,
 * and compares the outcome, the published events and the recorded calls with a table row. The loop
 * is run until idle after each step, so a check sees the finished effect of the step before it.
 * The tables cover the direct and offline roads, answers that arrive late or name no request, and
 * notices from right and wrong peers.
 */
#include "app/services/payment_service.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/app_notification.h"
#include "app/models/db_service_test_support.h"
#include "app/p2p_worker/payment_messages.h"
#include "app/services/identity_databases.h"
#include "app/services/notification_service.h"
#include "app/services/offline_payment_sender.h"
#include "app/services/offline_payment_service.h"
#include "platform/log/errors.h"

namespace qm::app::payment_services {
namespace {

namespace pw = p2p_worker;
using S = PaymentStatus;
using E = ErrorCode;

// The offline-payment service as the payment service sees it: records each
// order and answers the scripted result or failure.
class ScriptedOffline final : public OfflinePaymentSender {
 public:
  Future<OfflinePaymentSendResult> sendOfflinePayment(OfflinePaymentOrder order) override {
    // Recorded before the scripted failure, so a failed offline attempt still counts in a row's
    // `offlineSends`.
    orders.push_back(order);
    if (failWith) {
      return makeFailedFuture<OfflinePaymentSendResult>(
          std::make_exception_ptr(OfflinePaymentFailure("mailbox full", *failWith)));
    }
    // These two ids come back in the outcome: "offtx" as its txid, "offpay-1" as its
    // `offlinePaymentId`.
    return makeReadyFuture(OfflinePaymentSendResult{"offtx", "offpay-1"});
  }
  std::vector<OfflinePaymentOrder> orders;
  // None means the offline send succeeds. A code set here reaches the service inside a failed
  // future together with the text "mailbox full", which the expected error texts end with.
  std::optional<ErrorCode> failWith;
};

// Holds one payment service and everything around it. The callbacks keep a pointer to the rig, so
// it must stay where it was constructed for as long as the service lives.
class PaymentRig : public testing::DbServiceRig {
 public:
  PaymentRig() {
    // The notification service is built on the identity databases, so the identity is opened
    // first.
    run(service.openIdentityDB(testing::kIdentityKey1));
    notices = inbox_services::NotificationService::create(identityDatabasesOf(service));
    // `words` stays unset, so notices are written in English; the check for the title "Payment
    // refused" relies on that.
    PaymentService::Collaborators c;
    c.send = [this](std::shared_ptr<const pw::P2PIsolateMessage> m) {
      // Throws before the command is recorded, so a refused send leaves `commands` empty.
      if (refuse) throw StateError(*refuse);
      // A message of another type would be stored as null: it would still be counted, but its
      // fields could not be read.
      commands.push_back(std::dynamic_pointer_cast<const pw::InitiatePaymentCommand>(m));
    };
    c.offlineService = [this]() -> std::shared_ptr<OfflinePaymentSender> { return offlineRuns ? offline : nullptr; };
    c.releaseHeld = [this](std::string walletId, std::string txid) -> Future<bool> {
      // Noted before the answer is chosen, so a release that is refused or fails counts as well.
      // For the "tx9" rows the entry reads "w1/tx9".
      releases.push_back(walletId + "/" + txid);
      // The failure travels in the future instead of being thrown from the call itself.
      if (releaseThrows) return makeFailedFuture<bool>(std::make_exception_ptr(StateError("wallet gone")));
      return makeReadyFuture(releaseAnswer);
    };
    c.notifications = notices;
    payments = PaymentService::create(std::move(c));
    // Subscribed before any payment starts, so the first `requesting` event is caught too. Each
    // event is copied, so the list can be read or cleared freely.
    subscription = payments->events().listen([this](const PaymentEventPtr& e) { events.push_back(*e); });
  }
  ~PaymentRig() {
    subscription.cancel();
    payments->dispose();
    notices->dispose();
    // Lets work queued by the three calls above finish while the members it may touch still exist.
    loop().runUntilIdle();
  }

  // The default id "req-1" is what the table rows answer to; passing none makes the service choose
  // an id itself. The fixed amount, payee, wallet and memo are the values checked later on the
  // command and on the offline order.
  Future<PaymentOutcome> pay(std::optional<std::string> requestId = "req-1") {
    PaymentService::Payment p{BigInt(1000), "payee", "w1", std::string("lunch"), std::move(requestId), std::nullopt};
    Future<PaymentOutcome> f = payments->pay(std::move(p));
    // Brings the payment to the point where it waits for an answer; the returned future is usually
    // still open.
    loop().runUntilIdle();
    return f;
  }
  void sent(std::optional<std::string> req, const std::string& txid, const std::string& session = "pay_1") {
    payments->handlePaymentSent(pw::PaymentSentEvent(pw::PaymentTxidKeys{session, txid, std::move(req)}));
    loop().runUntilIdle();
  }
  void completed(std::optional<std::string> req, const std::string& txid, const std::string& session = "pay_1") {
    payments->handlePaymentCompleted(pw::PaymentCompletedEvent(pw::PaymentTxidKeys{session, txid, std::move(req)}));
    loop().runUntilIdle();
  }
  // Takes stage before error, while the keys below take error before request id and stage. These
  // are texts, so a swapped pair would still compile.
  void failed(std::optional<std::string> req, std::string stage, std::string error,
              std::optional<std::string> txid = std::nullopt, std::optional<std::string> code = std::nullopt) {
    pw::PaymentFailedKeys k{"pay_1", std::move(error), std::move(req), std::move(stage), std::move(code),
                            std::move(txid)};
    payments->handlePaymentFailed(pw::PaymentFailedEvent(std::move(k)));
    loop().runUntilIdle();
  }
  void notice(ValueMap m, const std::string& from) {
    payments->handleNetworkNotice(m, from);
    loop().runUntilIdle();
  }
  std::vector<S> statuses() const {
    std::vector<S> out;
    for (const auto& e : events) out.push_back(e.status);
    return out;
  }
  // Compares whole lines after the prefix, so leading and trailing blanks in an expected line
  // count.
  bool logged(const std::string& line) const {
    const auto& l = console.lines();
    return std::find(l.begin(), l.end(), "[PaymentService] " + line) != l.end();
  }
  // Reads the rows from the identity database itself, so a notification counts here only once it
  // has been stored.
  std::vector<AppNotification> stored() {
    auto c = appNotifications(*service.identityDb());
    return c.findAll(c.query());
  }

  // This and the three switches below are read when a callback runs, not when the rig is built. A
  // row can therefore set them after construction, as long as it does so before `pay`.
  std::optional<std::string> refuse;
  bool offlineRuns = true;
  bool releaseAnswer = true;
  bool releaseThrows = false;
  std::shared_ptr<ScriptedOffline> offline = std::make_shared<ScriptedOffline>();
  std::vector<std::shared_ptr<const pw::InitiatePaymentCommand>> commands;
  std::vector<std::string> releases;
  std::vector<PaymentEvent> events;
  std::shared_ptr<inbox_services::NotificationService> notices;
  std::shared_ptr<PaymentService> payments;
  StreamSubscription<PaymentEventPtr> subscription;
};

// One direct payment from start to what `pay` returns, row by row of its
// road: what the peer-to-peer side answers, the events and the outcome.
TEST(PaymentService, EachRoadOfOnePaymentEndsAsItShould) {
  // `setUp` runs before the payment starts and `answer` while it waits; the other fields are what
  // must hold at the end. `stage` is the one the outcome reports, which can differ from the one
  // the peer-to-peer side named.
  struct Case {
    const char* name;
    std::function<void(PaymentRig&)> setUp;
    std::function<void(PaymentRig&)> answer;
    S status;
    std::optional<std::string> txid;
    std::optional<std::string> stage;
    std::vector<E> problems;
    // Compared with the end of the error text only. An empty end matches every text, so such rows
    // say nothing about the error.
    std::string errorEnd;
    std::vector<S> events;
    std::size_t offlineSends;
    std::size_t releases;
    // Sent offline: why the direct payment did not go.
    std::optional<E> direct = std::nullopt;
  };
  auto none = [](PaymentRig&) {};
  // A failure at "deliver" shows how stages are rewritten. Once "tx9" is released the payment
  // counts as not made: it goes offline, and if that fails too the outcome says "connect" without
  // a txid. If the release is refused or fails, or no txid was given, the outcome says "settle"
  // and nothing is sent offline. When the offline send fails, insufficient funds stands alone as
  // the problem, a bad key is listed after the direct problem, and `reclaimNotWaiting` appears as
  // the general `offlineFailed`.
  const Case cases[] = {
      {"send refused while suspended", [](PaymentRig& r) { r.refuse = "P2P service suspended"; }, none, S::failed,
       std::nullopt, "connect", {E::p2pFailed}, "P2P service suspended", {}, 0, 0},
      {"sent answers at once", none, [](PaymentRig& r) { r.sent("req-1", "tx1"); }, S::sent, "tx1", std::nullopt,
       {}, "", {S::requesting, S::sent}, 0, 0},
      {"completed", none, [](PaymentRig& r) { r.completed("req-1", "tx1"); }, S::completed, "tx1", std::nullopt, {},
       "", {S::requesting, S::completed}, 0, 0},
      {"failed at pay", none, [](PaymentRig& r) { r.failed("req-1", "pay", "could not build"); }, S::failed,
       std::nullopt, "pay", {E::paymentCannotBuild}, "could not build", {S::requesting, S::failed}, 0, 0},
      {"failed at settle", none, [](PaymentRig& r) { r.failed("req-1", "settle", "no ack"); }, S::failed,
       std::nullopt, "settle", {E::paymentUnconfirmed}, "no ack", {S::requesting, S::failed}, 0, 0},
      {"connect failure falls back offline", none, [](PaymentRig& r) { r.failed("req-1", "connect", "no route"); },
       S::offlineSent, "offtx", std::nullopt, {}, "", {S::requesting, S::failed, S::offlineSending, S::offlineSent},
       1, 0, E::paymentUnreachable},
      {"reached only through a relay: offline at once, and the card told why", none,
       [](PaymentRig& r) { r.failed("req-1", "connect", "relay only", std::nullopt, "paymentRelayOnly"); },
       S::offlineSent, "offtx", std::nullopt, {}, "", {S::requesting, S::failed, S::offlineSending, S::offlineSent},
       1, 0, E::paymentRelayOnly},
      {"reached only through a relay, no offline service",
       [](PaymentRig& r) { r.offlineRuns = false; },
       [](PaymentRig& r) { r.failed("req-1", "connect", "relay only", std::nullopt, "paymentRelayOnly"); },
       S::failed, std::nullopt, "connect", {E::paymentRelayOnly, E::offlineUnavailable},
       "relay only. Offline payments are not available.", {S::requesting, S::failed}, 0, 0},
      {"refused, offline fails for funds", [](PaymentRig& r) { r.offline->failWith = E::insufficientFunds; },
       [](PaymentRig& r) { r.failed("req-1", "connect", "refused", std::nullopt, "paymentRefused"); }, S::failed,
       std::nullopt, "connect", {E::insufficientFunds}, "refused. Offline: mailbox full",
       {S::requesting, S::failed, S::offlineSending, S::failed}, 1, 0},
      {"request failure, offline fails for funds",
       [](PaymentRig& r) { r.offline->failWith = E::insufficientFunds; },
       [](PaymentRig& r) { r.failed("req-1", "request", "No wallets available"); }, S::failed, std::nullopt,
       "request", {E::insufficientFunds}, "No wallets available. Offline: mailbox full",
       {S::requesting, S::failed, S::offlineSending, S::failed}, 1, 0},
      {"request failure, offline fails otherwise", [](PaymentRig& r) { r.offline->failWith = E::reclaimNotWaiting; },
       [](PaymentRig& r) { r.failed("req-1", "request", "No wallets available"); }, S::failed, std::nullopt,
       "request", {E::paymentPayeeNoWallet, E::offlineFailed}, "No wallets available. Offline: mailbox full",
       {S::requesting, S::failed, S::offlineSending, S::failed}, 1, 0},
      {"no offline service", [](PaymentRig& r) { r.offlineRuns = false; },
       [](PaymentRig& r) { r.failed("req-1", "connect", "no route"); }, S::failed, std::nullopt, "connect",
       {E::paymentUnreachable, E::offlineUnavailable}, "no route. Offline payments are not available.",
       {S::requesting, S::failed}, 0, 0},
      {"deliver released, offline sent", none,
       [](PaymentRig& r) { r.failed("req-1", "deliver", "stream closed", "tx9"); }, S::offlineSent, "offtx",
       std::nullopt, {}, "", {S::requesting, S::failed, S::offlineSending, S::offlineSent}, 1, 1,
       E::paymentUnreachable},
      {"deliver released, offline fails: no txid", [](PaymentRig& r) { r.offline->failWith = E::offlineBadKey; },
       [](PaymentRig& r) { r.failed("req-1", "deliver", "stream closed", "tx9"); }, S::failed, std::nullopt,
       "connect", {E::paymentUnreachable, E::offlineBadKey}, "stream closed. Released tx9. Offline: mailbox full",
       {S::requesting, S::failed, S::offlineSending, S::failed}, 1, 1},
      {"deliver, release refused", [](PaymentRig& r) { r.releaseAnswer = false; },
       [](PaymentRig& r) { r.failed("req-1", "deliver", "stream closed", "tx9"); }, S::failed, "tx9", "settle",
       {E::paymentUnconfirmed}, "stream closed", {S::requesting, S::failed}, 0, 1},
      {"deliver, release fails", [](PaymentRig& r) { r.releaseThrows = true; },
       [](PaymentRig& r) { r.failed("req-1", "deliver", "stream closed", "tx9"); }, S::failed, "tx9", "settle",
       {E::paymentUnconfirmed}, "stream closed", {S::requesting, S::failed}, 0, 1},
      {"deliver without txid", none, [](PaymentRig& r) { r.failed("req-1", "deliver", "stream closed"); },
       S::failed, std::nullopt, "settle", {E::paymentUnconfirmed}, "stream closed", {S::requesting, S::failed}, 0,
       0},
      {"no answer in 150 seconds", none, [](PaymentRig& r) { r.loop().advance(PaymentService::kAnswerTimeout); },
       S::failed, std::nullopt, "settle", {E::paymentIncomplete}, "No response from the payment protocol",
       {S::requesting, S::failed}, 0, 0},
  };
  for (const Case& c : cases) {
    // A fresh rig for each row, so no session, waiter or recorded call carries over to the next.
    PaymentRig r;
    c.setUp(r);
    Future<PaymentOutcome> paying = r.pay();
    c.answer(r);
    const PaymentOutcome out = r.run(paying);
    EXPECT_EQ(out.requestId, "req-1") << c.name;
    EXPECT_EQ(out.status, c.status) << c.name;
    EXPECT_EQ(out.txid, c.txid) << c.name;
    EXPECT_EQ(out.stage, c.stage) << c.name;
    EXPECT_EQ(out.problems(), c.problems) << c.name;
    const std::string error = out.error.value_or("");
    EXPECT_TRUE(error.ends_with(c.errorEnd)) << c.name << ": " << error;
    // The whole sequence in order. In the fall-back rows the direct `failed` is published before
    // `offlineSending`, so a listener sees a failure that is not yet the end. A refused send
    // publishes nothing, not even `requesting`.
    EXPECT_EQ(r.statuses(), c.events) << c.name;
    for (const auto& e : r.events) EXPECT_EQ(e.requestId, "req-1") << c.name;
    EXPECT_EQ(r.offline->orders.size(), c.offlineSends) << c.name;
    EXPECT_EQ(r.releases.size(), c.releases) << c.name;
    if (c.status == S::offlineSent) {
      EXPECT_EQ(out.offlinePaymentId, "offpay-1") << c.name;
    }
    // Also checks the reverse: rows that do not end as sent offline must carry no direct problem.
    EXPECT_EQ(out.directProblem, c.direct) << c.name;
    EXPECT_EQ(out.reachedOnlyThroughRelay(), c.direct == E::paymentRelayOnly) << c.name;
    if (!r.refuse) {
      // A mismatch ends the whole test here, before the reads of the first command below.
      ASSERT_EQ(r.commands.size(), 1u) << c.name;
      EXPECT_EQ(r.commands[0]->amountSats, "1000") << c.name;
      EXPECT_EQ(r.commands[0]->description, "lunch") << c.name;
      EXPECT_EQ(r.commands[0]->recipientPeerId, "payee") << c.name;
      EXPECT_EQ(r.commands[0]->requestId, "req-1") << c.name;
    }
    if (!r.offline->orders.empty()) {
      // The offline order carries the amount as a number, while the command above carries it as
      // decimal text.
      EXPECT_EQ(r.offline->orders[0].amountSats, 1000) << c.name;
      EXPECT_EQ(r.offline->orders[0].recipientPeerId, "payee") << c.name;
      EXPECT_EQ(r.offline->orders[0].walletId, "w1") << c.name;
    }
  }
}

// Uses a connect failure because that road is the longest: one id has to survive the direct
// attempt, the fall-back and the outcome.
TEST(PaymentService, APaymentWithoutRequestIdCarriesOneFreshIdOnEveryEvent) {
  PaymentRig r;
  Future<PaymentOutcome> first = r.pay(std::nullopt);
  ASSERT_EQ(r.commands.size(), 1u);
  const std::string id = *r.commands[0]->requestId;
  // The text form of a UUID: 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(id.size(), 36u);
  r.failed(id, "connect", "no route");
  const PaymentOutcome out = r.run(first);
  EXPECT_EQ(out.requestId, id);
  // `requesting`, `failed`, `offlineSending` and `offlineSent`.
  ASSERT_EQ(r.events.size(), 4u);
  for (const auto& e : r.events) EXPECT_EQ(e.requestId, id);
  Future<PaymentOutcome> second = r.pay(std::nullopt);
  // The second payment on the same service must not reuse the first one's id.
  EXPECT_NE(*r.commands[1]->requestId, id);
  r.sent(*r.commands[1]->requestId, "tx2");
  r.run(second);
}

// Events that come after the caller has its answer, or that name no
// request, are published and settle nothing more.
TEST(PaymentService, LaterAndNamelessEventsArePublishedOnly) {
  struct Case {
    const char* name;
    std::function<void(PaymentRig&)> before;  // while `pay` waits
    std::function<void(PaymentRig&)> after;   // once it answered
    S answered;
    std::vector<S> events;
    // One entry per event, in the same order as `events`; none where the event named no request.
    std::vector<std::optional<std::string>> eventIds;
  };
  const Case cases[] = {
      {"sent, then completed", [](PaymentRig& r) { r.sent("req-1", "tx1"); },
       [](PaymentRig& r) { r.completed("req-1", "tx1"); }, S::sent, {S::requesting, S::sent, S::completed},
       {"req-1", "req-1", "req-1"}},
      {"a failed event without request id first",
       [](PaymentRig& r) {
         // Has the same session "pay_1" as the `sent` that follows, yet is published without an id
         // and leaves "req-1" waiting. The next event is the one that answers the caller.
         r.failed(std::nullopt, "pay", "elsewhere");
         r.sent("req-1", "tx1");
       },
       [](PaymentRig&) {}, S::sent, {S::requesting, S::failed, S::sent}, {"req-1", std::nullopt, "req-1"}},
      {"late events after the time-out", [](PaymentRig& r) { r.loop().advance(PaymentService::kAnswerTimeout); },
       [](PaymentRig& r) {
         // The waiter ended at the time-out, so these two change only the event list; the outcome
         // stays `failed`.
         r.sent("req-1", "tx1");
         r.completed("req-1", "tx1");
       },
       S::failed, {S::requesting, S::failed, S::sent, S::completed}, {"req-1", "req-1", "req-1", "req-1"}},
  };
  for (const Case& c : cases) {
    PaymentRig r;
    Future<PaymentOutcome> paying = r.pay();
    c.before(r);
    const PaymentOutcome out = r.run(paying);
    // Runs after the outcome has been taken, so the rows show that later events come on top of an
    // answer already given.
    c.after(r);
    EXPECT_EQ(out.status, c.answered) << c.name;
    EXPECT_EQ(r.statuses(), c.events) << c.name;
    std::vector<std::optional<std::string>> ids;
    for (const auto& e : r.events) ids.push_back(e.requestId);
    EXPECT_EQ(ids, c.eventIds) << c.name;
  }
}

TEST(PaymentService, OnlyThePayeeOfASentTxidCanSettleItByNotice) {
  // Builds a notice from key and value pairs of mixed types, so that rows can give a field the
  // wrong type, such as the number 5 as txid.
  auto map = [](std::initializer_list<std::pair<const char*, Value>> kv) {
    ValueMapBuilder b;
    for (const auto& [k, v] : kv) b.set(k, v);
    return std::move(b).build();
  };
  struct Case {
    const char* name;
    ValueMap notice;
    std::string from;
    std::vector<S> laterEvents;
    std::string logLine;  // a line the service wrote
    std::size_t notifications;
  };
  // Every row starts with "tx1" reported sent to "payee". Only a true boolean in `onNetwork`
  // completes the payment: the text "true" counts as a refusal, and so does a "REJECTED" status
  // with no `onNetwork` at all. A txid that is not text is logged as empty, which is why that
  // expected line ends in a blank.
  const Case cases[] = {
      {"on the network", map({{"txid", "tx1"}, {"onNetwork", true}}), "payee", {S::completed}, "✅ Payment completed",
       0},
      {"from another peer", map({{"txid", "tx1"}, {"onNetwork", true}}), "mallory", {},
       "Dropped a payment notice from mallory for tx1", 0},
      {"a refusal from another peer", map({{"txid", "tx1"}, {"onNetwork", false}}), "mallory", {},
       "Dropped a payment notice from mallory for tx1", 0},
      {"a txid never sent", map({{"txid", "tx7"}, {"onNetwork", true}}), "payee", {},
       "Dropped a payment notice from payee for tx7", 0},
      {"no txid text", map({{"txid", 5}, {"onNetwork", true}}), "payee", {}, "Dropped a payment notice from payee for ",
       0},
      {"refused with an error", map({{"txid", "tx1"}, {"onNetwork", false}, {"error", "double spend"}}), "payee",
       {S::failed}, "   Error: The network refused payment tx1: double spend", 1},
      {"refused with a status", map({{"txid", "tx1"}, {"networkStatus", "REJECTED"}}), "payee", {S::failed},
       "   Error: The network refused payment tx1: REJECTED", 1},
      {"refused without reason", map({{"txid", "tx1"}, {"onNetwork", "true"}}), "payee", {S::failed},
       "   Error: The network refused payment tx1: no reason given", 1},
  };
  for (const Case& c : cases) {
    PaymentRig r;
    Future<PaymentOutcome> paying = r.pay();
    r.sent("req-1", "tx1");
    r.run(paying);
    // Drops `requesting` and `sent`, so that only what the notice causes is compared.
    r.events.clear();
    r.notice(c.notice, c.from);
    EXPECT_EQ(r.statuses(), c.laterEvents) << c.name;
    for (const auto& e : r.events) EXPECT_EQ(e.requestId, "req-1") << c.name;
    EXPECT_TRUE(r.logged(c.logLine)) << c.name;
    const auto notices = r.stored();
    ASSERT_EQ(notices.size(), c.notifications) << c.name;
    if (c.notifications == 1) {
      EXPECT_EQ(notices[0].title, "Payment refused") << c.name;
      // No notice in the table carries an amount, so "1000" has to come from what the service kept
      // about the sent payment.
      EXPECT_EQ(notices[0].metadata, R"({"txid":"tx1","amount":"1000"})") << c.name;
      EXPECT_EQ(notices[0].actionRoute, "/wallet/transaction") << c.name;
      EXPECT_EQ(notices[0].actionParams, R"({"txid":"tx1"})") << c.name;
      EXPECT_EQ(notices[0].priority, 2) << c.name;
      // The record is gone: a second notice for it changes nothing.
      r.events.clear();
      // The same peer and content as before, so only the missing record can make the service
      // ignore it.
      r.notice(c.notice, c.from);
      EXPECT_TRUE(r.events.empty()) << c.name;
    }
  }
}

}  // namespace
}  // namespace qm::app::payment_services
