/*
 * Runs SendPaymentModel from opening through amount entry to the end of send() on a virtual event
 * loop, with each port of the model replaced by a lambda of the fixture. The lambdas record what
 * they are asked and answer from fixture members, so a test sets those members, opens a model,
 * presses send and compares the records. A send is judged against the balance, then put to the
 * device lock, then paid, and ends in a sent card or a failed card whose answer can start another
 * attempt. Table tests reuse one fixture for all their rows, so they clear the records and build a
 * fresh model for each row.
 */
#include "app/ui/pay/model/send_payment_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/services/payment_service.h"
#include "app/services/viru_duz_token.h"
#include "app/ui/pay/model/pay_model_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace send_payment_model_test {

using app::PaymentEvent;
using app::PaymentOutcome;
using app::PaymentStatus;
using pay_testing::formatsOf;
using pay_testing::LockRig;
using pay_testing::walletOf;

// The screen over recording ports: the direct payment answers through
// `paying` (or at once with `outcome` when `answerAtOnce`), events go out on
// `events`, the cards are recorded and answer `choices` in turn.
class SendPaymentTest : public ::testing::Test {
 protected:
  // A virtual loop lets the unconfirmed-payment test step over 149 and then 2 seconds with
  // advance() instead of waiting for them.
  SendPaymentTest() : loop(EventLoop::createVirtual()) {}

  // The lambdas capture `this` and read the members when called, so most members may still change
  // after the model is built. `publishedKey`, `designated` and `viruDuzRuns` are different: they
  // are tested here to decide whether their port is set at all, so they must have their values
  // before this runs.
  SendPaymentModel::Deps deps() {
    SendPaymentModel::Deps d;
    // A wallet that is gone, or an id other than the stored one, is a successful read holding
    // nothing, not a failed future.
    d.readWallet = [this](std::string id) -> Future<std::optional<app::WalletInfo>> {
      ++walletReads;
      if (!stored || id != stored->walletId) return makeReadyFuture(std::optional<app::WalletInfo>());
      return makeReadyFuture(stored);
    };
    d.paymentEvents = events.stream();
    // The payment is recorded before the way of answering is picked, so `payments` also counts
    // attempts that fail. The order decides when several switches are set: `throws` wins over
    // `realService`, and that over `answerAtOnce`.
    d.payDirect = [this](DirectPayment payment) -> Future<PaymentOutcome> {
      payments.push_back(payment);
      // The error travels inside the future, as a payment that breaks while running would, and is
      // not thrown at the call.
      if (throws) return makeFailedFuture<PaymentOutcome>(std::make_exception_ptr(StateError("boom")));
      if (realService) {
        app::payment_services::PaymentService::Payment p;
        p.amount = payment.amount;
        p.peerId = payment.peerId;
        p.walletId = payment.walletId;
        p.requestId = payment.requestId;
        return realService->pay(std::move(p));
      }
      if (answerAtOnce) {
        // The copy is stamped with the id of the payment being answered, so a test can set
        // `outcome` without knowing the id and reuse it for the next send.
        PaymentOutcome o = outcome;
        o.requestId = payment.requestId;
        return makeReadyFuture(o);
      }
      // Each pending payment gets a new completer, so `paying` belongs to the latest attempt; a
      // retry replaces the one already completed.
      paying = Completer<PaymentOutcome>();
      return paying.future();
    };
    // Without a key the port stays unset, which is how these tests express a payee with no
    // published key.
    if (publishedKey) {
      d.fetchPayeeKey = [this](std::string) { return makeReadyFuture(publishedKey); };
    }
    if (designated) {
      d.designatedWallet = [this] { return makeReadyFuture(designated); };
    }
    if (viruDuzRuns) {
      d.payViruDuz = [this](std::int64_t amount, std::optional<std::string>, std::string key,
                            std::string) -> Future<std::optional<std::string>> {
        // Recorded ahead of the failure switch, so a failing ViruDuz payment leaves its amount and
        // key here too.
        viruDuzPays.emplace_back(amount, key);
        if (viruDuzFails) {
          return makeFailedFuture<std::optional<std::string>>(
              std::make_exception_ptr(app::ViruDuzFailure("no box", app::ErrorCode::viruDuzNotRunning)));
        }
        return makeReadyFuture(std::optional<std::string>("ab12cd34ab12cd34ab12cd34"));
      };
    }
    // The rig is looked up at the call, so a test may put a new LockRig into `lock` between two
    // sends.
    d.confirmSend = [this](std::int64_t amount) { return lock.lock->confirmSend(amount); };
    d.amountValid = [this] { return amountValid; };
    d.showSent = [this](SentRoute route, std::int64_t amount, std::string to, std::optional<std::string>) {
      sentCards.push_back(route);
      sentAmounts.push_back(amount);
      sentTo = to;
      return makeReadyFuture();
    };
    d.showFailed = [this](FailedCardRequest request) {
      failedCards.push_back(request);
      // Answers are used up from the front, and with none left the card is closed. One queued
      // retry therefore gives one retry, and a payment that keeps failing cannot loop.
      FailedChoice choice = FailedChoice::close;
      if (!choices.empty()) {
        choice = choices.front();
        choices.erase(choices.begin());
      }
      return makeReadyFuture(choice);
    };
    // The count runs on for the whole fixture, not per model: "req-1" is the first attempt of a
    // test, and a second model in the same test would start at a later number.
    d.newRequestId = [this] { return "req-" + std::to_string(++ids); };
    d.formats = [] { return formatsOf("en"); };
    d.history = [this](const std::string&) { return history; };
    return d;
  }

  // Opens a model and runs the loop until open() is done, so the wallet read is over before the
  // test goes on. `balance` is text because the model takes it as text and has to cope with one
  // that is no number.
  std::unique_ptr<SendPaymentModel> opened(std::string balance = "50000") {
    auto m = std::make_unique<SendPaymentModel>("w1", contact, std::move(balance), deps(), life.ref());
    loop->runUntilComplete(m->open());
    return m;
  }

  // The expected texts come from the same English catalogue as the `formats` port, so they can be
  // compared as whole strings.
  const l10n::AppLocalizations t{*l10n::catalogueNamed("en")};

  std::unique_ptr<EventLoop> loop;
  // Not ended by any test, so models made by opened() count as on screen throughout; the test of a
  // closed screen brings a Lifetime of its own.
  Lifetime life;
  LockRig lock;
  app::Contact contact{.name = "alice", .peerId = "12D3KooWAlicePeerIdentifier0000000000000000000000000",
                       .displayName = std::string("Alice A.")};
  // 50,000 satoshis available and 2,000 on the way; the first figure matches the default balance
  // text of opened().
  std::optional<app::WalletInfo> stored = walletOf("w1", "Main", 50'000, 2'000);
  WalletHistoryState history;
  StreamController<app::PaymentEventPtr> events;
  // Used only while `answerAtOnce` is false: the test completes it to let the pending payment
  // answer.
  Completer<PaymentOutcome> paying;
  PaymentOutcome outcome;
  bool answerAtOnce = true;
  bool throws = false;
  bool amountValid = true;
  std::shared_ptr<app::payment_services::PaymentService> realService;
  std::optional<std::string> publishedKey;
  std::optional<std::string> designated;
  bool viruDuzRuns = false;
  bool viruDuzFails = false;
  int ids = 0;
  int walletReads = 0;
  std::vector<DirectPayment> payments;
  std::vector<std::pair<std::int64_t, std::string>> viruDuzPays;
  std::vector<SentRoute> sentCards;
  std::vector<std::int64_t> sentAmounts;
  std::string sentTo;
  std::vector<FailedCardRequest> failedCards;
  // Has to be filled before the failure card is asked for, since showFailed answers at once.
  std::vector<FailedChoice> choices;
};

// Each row sets the payment's answer and names the card it must lead to: a sent card with its
// route, or a failed card with what it may claim about the money.
TEST_F(SendPaymentTest, OutcomesEndInTheirCards) {
  struct Case {
    const char* name;
    PaymentStatus status;
    std::optional<std::string> stage;
    std::vector<app::ErrorCode> problems;
    std::optional<SentRoute> sent;
    bool failed;
    // The two claims exclude each other in the table: a failure at "connect" lets the card say
    // nothing left the wallet, while an unconfirmed one at "settle" may have reached the payee.
    bool nothingLeft;
    bool mayHaveArrived;
    // Sent offline: why the direct payment did not go.
    std::optional<app::ErrorCode> direct = std::nullopt;
  };
  // Status alone does not pick the route: both offlineSent rows differ only in the direct problem,
  // where paymentNoRoute leads to `mailbox` and paymentRelayOnly to `mailboxRelayOnly`.
  const Case cases[] = {
      {"completed", PaymentStatus::completed, {}, {}, SentRoute::direct, false, false, false},
      {"sent", PaymentStatus::sent, {}, {}, SentRoute::confirming, false, false, false},
      {"offline sent", PaymentStatus::offlineSent, {}, {}, SentRoute::mailbox, false, false, false,
       app::ErrorCode::paymentNoRoute},
      {"offline sent, the payee reached only through a relay", PaymentStatus::offlineSent, {}, {},
       SentRoute::mailboxRelayOnly, false, false, false, app::ErrorCode::paymentRelayOnly},
      {"failed before money moved", PaymentStatus::failed, std::string("connect"), {app::ErrorCode::paymentUnreachable},
       std::nullopt, true, true, false},
      {"failed unconfirmed", PaymentStatus::failed, std::string("settle"), {app::ErrorCode::paymentUnconfirmed},
       std::nullopt, true, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The card lists must be emptied for each row, or the size checks of 1 below would count the
    // cards of earlier rows.
    sentCards.clear();
    failedCards.clear();
    outcome = PaymentOutcome{};
    outcome.status = c.status;
    outcome.stage = c.stage;
    outcome.txid = "00112233445566778899aabbccddeeff";
    outcome.directProblem = c.direct;
    if (c.failed) {
      outcome.error = "failed";
      outcome.storedProblems = c.problems;
    }
    auto m = opened();
    m->setAmount(1'000);
    loop->runUntilComplete(m->send());
    EXPECT_EQ(m->status(), c.status);
    EXPECT_FALSE(m->sending());
    if (c.sent) {
      ASSERT_EQ(sentCards.size(), 1u);
      EXPECT_EQ(sentCards[0], *c.sent);
      EXPECT_EQ(sentTo, "Alice A.");
      // After a payment that went out the same model cannot send again, which keeps a second press
      // from paying twice; the failed branch below expects the opposite, so the user can try
      // again.
      EXPECT_FALSE(m->canSend());
    } else {
      ASSERT_EQ(failedCards.size(), 1u);
      EXPECT_EQ(failedCards[0].nothingLeftWallet, c.nothingLeft);
      EXPECT_EQ(failedCards[0].mayHaveArrived, c.mayHaveArrived);
      EXPECT_FALSE(failedCards[0].alternative) << "no published key, no other way";
      // The screen and the card must say the same thing, so the card's text is written with the
      // same formats and compared.
      EXPECT_EQ(m->errorText(), failedCards[0].message(formatsOf("en")));
      EXPECT_TRUE(m->canSend());
    }
    // The first 16 of the id's 32 characters, then three dots. It is checked in failed rows as
    // well, so a failure that carries an id still shows it.
    EXPECT_EQ(m->transactionLine(), "TX: 0011223344556677...");
  }
}

// An error without stage or code says nothing about where the money is, so the card must make
// neither claim, and the text is the general one instead of the thrown "boom".
TEST_F(SendPaymentTest, ThrownErrorShowsPaymentFailed) {
  throws = true;
  auto m = opened();
  m->setAmount(500);
  loop->runUntilComplete(m->send());
  EXPECT_EQ(m->status(), PaymentStatus::failed);
  EXPECT_EQ(m->errorText(), t.errorPaymentFailed());
  ASSERT_EQ(failedCards.size(), 1u);
  EXPECT_FALSE(failedCards[0].nothingLeftWallet);
  EXPECT_FALSE(failedCards[0].mayHaveArrived);
}

// Uses the real PaymentService with a send collaborator that only counts, so no answer ever comes
// back and the service's own wait has to end the payment.
TEST_F(SendPaymentTest, PayeeThatNeverSettlesFailsAfterTheWaitAsNotConfirmed) {
  app::payment_services::PaymentService::Collaborators collaborators;
  int commands = 0;
  collaborators.send = [&commands](std::shared_ptr<const app::p2p_worker::P2PIsolateMessage>) { ++commands; };
  realService = app::payment_services::PaymentService::create(std::move(collaborators));
  events.close();
  // The lambda is called on the spot to take the fixture's ports and swap one of them: the events
  // must come from the service that handles the payment.
  auto m = std::make_unique<SendPaymentModel>("w1", contact, "50000", [&] {
    auto d = deps();
    d.paymentEvents = realService->events();
    return d;
  }(), life.ref());
  loop->runUntilComplete(m->open());
  m->setAmount(700);
  // The future is kept and not run to its end, because time has to be moved by hand while the
  // payment is pending.
  Future<void> sending = m->send();
  loop->advance(Duration::seconds(149));
  EXPECT_TRUE(m->sending());
  EXPECT_TRUE(failedCards.empty());
  // Moves the clock from 149 to 151 seconds: the payment must still be pending at the first and
  // given up by the second.
  loop->advance(Duration::seconds(2));
  loop->runUntilComplete(sending);
  // One command for the whole wait: running out of time does not send the payment again.
  EXPECT_EQ(commands, 1);
  EXPECT_EQ(m->status(), PaymentStatus::failed);
  ASSERT_EQ(failedCards.size(), 1u);
  // The command had gone out, so silence proves nothing. The card has to warn that the money may
  // have arrived and must not say that none left.
  EXPECT_TRUE(failedCards[0].mayHaveArrived);
  EXPECT_FALSE(failedCards[0].nothingLeftWallet);
  realService->dispose();
}

// Separates showing the choice from being able to use it. A published key is enough for the choice
// to show; using it also takes a designated wallet and a running ViruDuz.
TEST_F(SendPaymentTest, RoutesFollowTheKeyTheWalletAndViruDuz) {
  struct Case {
    const char* name;
    std::optional<std::string> key;
    std::optional<std::string> designatedWallet;
    bool viruDuz;
    // In the first row `choice` is false while `available` is true, so `available` alone does not
    // mean there is a key to pay. That is why `alternative` below also asks for the key.
    bool choice;
    bool available;
  };
  const std::string key = "02" + std::string(64, 'a');
  const Case cases[] = {
      {"no published key", std::nullopt, std::string("w1"), true, false, true},
      {"a key but no designated wallet", key, std::nullopt, true, true, false},
      {"a key but no ViruDuz", key, std::string("w1"), false, true, false},
      {"everything there", key, std::string("w1"), true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // These three must be set before opened(), which builds the ports from them.
    publishedKey = c.key;
    designated = c.designatedWallet;
    viruDuzRuns = c.viruDuz;
    viruDuzPays.clear();
    payments.clear();
    sentCards.clear();
    failedCards.clear();
    outcome = PaymentOutcome{};
    // The direct payment fails in every row, because only a failed card can carry an alternative.
    outcome.status = PaymentStatus::failed;
    outcome.stage = "connect";
    outcome.error = "unreachable";
    auto m = opened();
    EXPECT_EQ(m->showsRouteChoice(), c.choice);
    EXPECT_EQ(m->viruDuzAvailable(), c.available);
    if (!c.available) {
      EXPECT_EQ(m->routeHint(), t.sendRouteViruDuzNeedsKey());
      // Choosing a route that is not available must be ignored, so the send below still goes
      // directly.
      m->chooseViruDuz(true);
      EXPECT_FALSE(m->viruDuzChosen());
    }
    m->setAmount(1'200);
    loop->runUntilComplete(m->send());
    // Holds in the last row too: an available ViruDuz is not picked unless the user chooses it.
    ASSERT_EQ(payments.size(), 1u) << "the first send goes directly";
    ASSERT_EQ(failedCards.size(), 1u);
    const bool alternative = c.available && c.key.has_value();
    EXPECT_EQ(static_cast<bool>(failedCards[0].alternative), alternative);
    if (alternative) {
      // The alternative only after the direct failure; it pays the key.
      choices = {FailedChoice::alternative};
      // The first failed card found no queued choice and was closed, so this is a second press.
      // Its direct payment fails again, the card now answers `alternative`, and the ViruDuz
      // payment runs within the same send().
      loop->runUntilComplete(m->send());
      ASSERT_EQ(viruDuzPays.size(), 1u);
      EXPECT_EQ(viruDuzPays[0].second, key);
      EXPECT_EQ(sentCards, std::vector<SentRoute>{SentRoute::viruDuz});
      EXPECT_EQ(m->status(), PaymentStatus::completed);
    }
  }
}

// With ViruDuz chosen up front no direct payment is tried. The text comes from the error code, not
// from the message "no box", and the card offers no alternative because the alternative is what
// failed.
TEST_F(SendPaymentTest, ViruDuzFailureShowsItsCodeText) {
  publishedKey = "03" + std::string(64, 'b');
  designated = "w1";
  viruDuzRuns = true;
  // Both switches are needed: `viruDuzRuns` sets the port so the route can be chosen, and this one
  // makes the payment through it fail.
  viruDuzFails = true;
  auto m = opened();
  m->chooseViruDuz(true);
  EXPECT_EQ(m->routeHint(), t.sendRouteViruDuzHint());
  m->setAmount(300);
  loop->runUntilComplete(m->send());
  EXPECT_TRUE(payments.empty());
  EXPECT_EQ(m->status(), PaymentStatus::failed);
  EXPECT_EQ(m->errorText(), t.errorViruDuzNotRunning());
  ASSERT_EQ(failedCards.size(), 1u);
  EXPECT_FALSE(failedCards[0].alternative);
}

// Follows one press through two attempts. Events and outcomes are matched by request id, so
// whatever still arrives for "req-1" must not touch the state of "req-2".
TEST_F(SendPaymentTest, RetryUsesANewRequestIdAndIgnoresTheOldAttempt) {
  answerAtOnce = false;
  auto m = opened();
  m->setAmount(800);
  // This one future covers both attempts: the retry happens inside send(), so it is only complete
  // after the second outcome.
  Future<void> first = m->send();
  loop->runUntilIdle();
  ASSERT_EQ(payments.size(), 1u);
  events.add(std::make_shared<PaymentEvent>(std::string("req-1"), PaymentStatus::requesting));
  loop->runUntilIdle();
  EXPECT_EQ(m->status(), PaymentStatus::requesting);
  events.add(std::make_shared<PaymentEvent>(std::string("someone-else"), PaymentStatus::completed));
  loop->runUntilIdle();
  EXPECT_EQ(m->status(), PaymentStatus::requesting) << "events of other attempts are ignored";
  // The failure card answers retry: a second attempt with a new id.
  choices = {FailedChoice::retry};
  PaymentOutcome failed;
  failed.requestId = "req-1";
  failed.status = PaymentStatus::failed;
  failed.stage = "connect";
  failed.error = "no route";
  // Running the loop after this passes the failure to the card, takes its retry and calls
  // payDirect again, which puts a new completer into `paying`. The completion further down
  // therefore answers the second attempt.
  paying.complete(failed);
  loop->runUntilIdle();
  ASSERT_EQ(payments.size(), 2u);
  EXPECT_EQ(payments[1].requestId, "req-2");
  // The new attempt starts over at `processing`, neither keeping the failure nor the `requesting`
  // reached by the first one.
  EXPECT_EQ(m->status(), PaymentStatus::processing);
  events.add(std::make_shared<PaymentEvent>(std::string("req-1"), PaymentStatus::failed));
  loop->runUntilIdle();
  EXPECT_EQ(m->status(), PaymentStatus::processing) << "a late event of the failed attempt changes nothing";
  PaymentOutcome done;
  done.requestId = "req-2";
  done.status = PaymentStatus::completed;
  paying.complete(done);
  loop->runUntilComplete(first);
  EXPECT_EQ(m->status(), PaymentStatus::completed);
  // The failed attempt leaves no sent card, so the list holds exactly one.
  EXPECT_EQ(sentCards, std::vector<SentRoute>{SentRoute::direct});
}

// The limit is inclusive: with 50,000 available, 50,000 is sent and 50,001 is not. Which text
// explains a refusal depends on what is on the way and on whether the history is checked.
TEST_F(SendPaymentTest, AmountsAgainstTheBalance) {
  struct Case {
    const char* name;
    std::string balanceText;
    std::optional<app::WalletInfo> wallet;
    std::optional<std::int64_t> amount;
    bool sends;
    // Empty means no error is expected. "onTheWay" is a marker, not a text: that row only demands
    // some message other than the plain shortfall.
    std::string error;
    // A history not checked: its coins found so far decide, and what is on
    // the way is no figure to name.
    WalletHistory history = WalletHistory::checked;
  };
  const std::string tooMuch = t.sendInsufficientBalance();
  const std::string noAmount = t.sendInvalidAmount();
  const std::string notChecked = t.payHistoryNotCheckedFound("50,000 sats");
  const Case cases[] = {
      {"equal to the balance", "50000", walletOf("w1", "Main", 50'000), 50'000, true, ""},
      {"one more, nothing on the way", "50000", walletOf("w1", "Main", 50'000), 50'001, false, tooMuch},
      {"one more, covered on the way", "50000", walletOf("w1", "Main", 50'000, 10), 50'001, false, "onTheWay"},
      {"no amount", "50000", walletOf("w1", "Main", 50'000), std::nullopt, false, noAmount},
      {"balance text not a number, wallet gone", "lots", std::nullopt, 1, false, tooMuch},
      {"balance text not a number, refresh finds it", "lots", walletOf("w1", "Main", 9), 9, true, ""},
      {"owed, within the coins found", "50000", walletOf("w1", "Main", 50'000), 1'000, true, "", WalletHistory::owed},
      {"owed, one more, covered on the way", "50000", walletOf("w1", "Main", 50'000, 10), 50'001, false,
       notChecked, WalletHistory::owed},
      {"owed, one more, nothing on the way", "50000", walletOf("w1", "Main", 50'000), 50'001, false, notChecked,
       WalletHistory::owed},
      {"owed, no coin found yet", "0", walletOf("w1", "Main", 0), 5'000, false, t.payHistoryNotChecked(),
       WalletHistory::owed},
      {"owed, balance text not a number, wallet gone", "lots", std::nullopt, 1, false, t.payHistoryNotChecked(),
       WalletHistory::owed},
      {"being checked, one more", "50000", walletOf("w1", "Main", 50'000), 50'001, false, notChecked,
       WalletHistory::checking},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An empty wallet makes readWallet answer nothing, leaving the model with the balance text
    // alone; with "lots" that gives no figure, so even 1 satoshi is refused.
    stored = c.wallet;
    payments.clear();
    outcome = PaymentOutcome{};
    outcome.status = PaymentStatus::completed;
    history = WalletHistoryState(c.history);
    auto m = opened(c.balanceText);
    // `owed` and `checking` both count as not known; only `checked` makes the figure a balance.
    EXPECT_EQ(m->balanceKnown(), c.history == WalletHistory::checked);
    m->setAmount(c.amount);
    loop->runUntilComplete(m->send());
    EXPECT_EQ(payments.size(), c.sends ? 1u : 0u);
    if (c.error == "onTheWay") {
      ASSERT_TRUE(m->errorText());
      EXPECT_NE(*m->errorText(), tooMuch);
    } else if (!c.error.empty()) {
      EXPECT_EQ(m->errorText(), c.error);
      EXPECT_FALSE(m->status()) << "the status stays as it was";
    }
    if (!balanceKnown(WalletHistoryState(c.history))) {
      EXPECT_NE(m->errorText(), std::optional<std::string>(tooMuch)) << "a history not checked is no shortfall";
    }
  }
}

// A shortfall the payment answers of a wallet whose history is not checked
// is no shortfall either: said as not checked, on the screen and its card.
TEST_F(SendPaymentTest, AShortfallAnsweredOfAWalletNotCheckedIsSaidNotChecked) {
  // The 1,000 satoshis lie within the stored 50,000, so the model's own check lets them pass and
  // the shortfall comes from the payment's answer. Each case pairs the answered code and a history
  // with the text to be said.
  for (const pay_testing::AnsweredCase& c : pay_testing::answeredCases(app::ErrorCode::paymentUnreachable)) {
    SCOPED_TRACE(c.name);
    failedCards.clear();
    outcome = PaymentOutcome{};
    outcome.status = PaymentStatus::failed;
    outcome.storedProblems = std::vector<app::ErrorCode>{c.answered};
    history = c.history;
    auto m = opened();
    m->setAmount(1'000);
    loop->runUntilComplete(m->send());
    EXPECT_EQ(m->errorText(), c.said);
    ASSERT_EQ(failedCards.size(), 1u);
    EXPECT_EQ(failedCards[0].message(formatsOf("en")), c.said);
  }
  history = WalletHistoryState();
}

// The threshold itself is still free of a prompt: 10,000 goes unasked and 10,001 asks once. With
// no threshold even 1 satoshi asks.
TEST_F(SendPaymentTest, ThresholdAndRefusals) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> threshold;
    std::int64_t amount;
    qm::testing::ScriptedDeviceAuthenticator::Answer answer;
    bool available;
    std::size_t prompts;
    bool sends;
  };
  using A = qm::testing::ScriptedDeviceAuthenticator::Answer;
  // The first row scripts a refusal yet expects a send, which shows the device was never asked. In
  // the last one authentication is unavailable: no prompt appears and nothing is sent, although
  // the scripted answer would pass.
  const Case cases[] = {
      {"at the threshold", 10'000, 10'000, A::refuses, true, 0, true},
      {"above it", 10'000, 10'001, A::passes, true, 1, true},
      {"no threshold asks every time", std::nullopt, 1, A::passes, true, 1, true},
      {"refused", std::nullopt, 1, A::refuses, true, 1, false},
      {"unavailable", 10'000, 10'001, A::passes, false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Replaced before the model of this row is opened, so the prompt count starts at zero for each
    // row.
    lock = LockRig(c.threshold);
    lock.auth->answer(c.answer);
    lock.auth->setAvailable(c.available);
    payments.clear();
    outcome = PaymentOutcome{};
    outcome.status = PaymentStatus::completed;
    auto m = opened();
    m->setAmount(c.amount);
    loop->runUntilComplete(m->send());
    EXPECT_EQ(lock.auth->promptsShown(), c.prompts);
    EXPECT_EQ(payments.size(), c.sends ? 1u : 0u);
    if (!c.sends) {
      EXPECT_FALSE(m->status()) << "a refusal shows nothing";
      EXPECT_FALSE(m->errorText());
      EXPECT_TRUE(m->canSend());
      EXPECT_EQ(m->amount(), c.amount) << "the form stays";
    }
  }
}

// Ends the screen's life between the start of the payment and its answer. The model object still
// exists, so the test can see that the late outcome neither shows a card nor moves the status.
TEST_F(SendPaymentTest, ResultsAfterTheScreenClosedChangeNothing) {
  answerAtOnce = false;
  auto screen = std::make_unique<Lifetime>();
  // Built by hand because opened() would tie the model to the fixture's `life`, which stays alive.
  auto m = std::make_unique<SendPaymentModel>("w1", contact, "50000", deps(), screen->ref());
  loop->runUntilComplete(m->open());
  m->setAmount(100);
  Future<void> sending = m->send();
  loop->runUntilIdle();
  screen->end();
  PaymentOutcome done;
  done.requestId = "req-1";
  done.status = PaymentStatus::completed;
  paying.complete(done);
  loop->runUntilComplete(sending);
  EXPECT_TRUE(sentCards.empty());
  // Still the status from before the screen closed, although the payment itself completed.
  EXPECT_EQ(m->status(), PaymentStatus::processing);
}

// The name falls back in steps: display name, then name, then a short form of the peer id. An
// empty display name counts as none.
TEST_F(SendPaymentTest, PayeeCardTexts) {
  auto m = opened();
  EXPECT_EQ(m->initial(), "A");
  EXPECT_EQ(m->recipientName(), "Alice A.");
  contact.displayName = std::string();
  auto plain = opened();
  EXPECT_EQ(plain->recipientName(), "alice");
  // Added by its peer id alone: named, and lettered, by its peer id.
  contact.name = "";
  auto nameless = opened();
  // The short form ends in the last six characters of the peer id.
  EXPECT_EQ(nameless->recipientName(), "peer \u2026" "000000");
  // The letter comes from the name shown, "peer ...", and not from the peer id, which begins with
  // "1".
  EXPECT_EQ(nameless->initial(), "P");
}

}  // namespace send_payment_model_test
}  // namespace qm::ui
