/*
 * Drives the contact conversation, the payment-key conversation and the composer they share
 * against fakes, with no network, wallet database or real clock. A rig holds plain fields that a
 * test sets, and hands the model callbacks that read those fields and record each call. The test
 * opens a model, runs the virtual event loop until nothing is left to do, then compares texts,
 * recorded calls and counters. Since most callbacks read the rig when called, a field changed
 * later still takes effect, but the wallet list and the scripted histories are read when the deps
 * are built and must be set before that.
 */
#include "app/ui/people/model/conversation_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/models/console_line.h"
#include "app/models/peer_id_short.h"
#include "app/services/offline_payment_service.h"
#include "app/services/viru_duz_token.h"
#include "app/ui/pay/model/pay_model_test_support.h"
#include "app/ui/people/model/contact_detail_screen.h"
#include "app/ui/people/model/key_conversation_model.h"
#include "app/ui/widgets/model/wallet_history_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace conversation_test {

using pay_testing::LockRig;
using pay_testing::walletOf;
using Answer = qm::testing::ScriptedDeviceAuthenticator::Answer;

// The expected strings below are the English ones, so rigs use these formats unless a test puts
// its own in their place.
inline l10n::Formats english() { return pay_testing::formatsOf("en"); }

// Local noon of a day in March 2026, plus `minutes`.
inline DateTime localAt(int day, int minutes = 0) {
  // Counting from noon keeps small offsets on the same calendar day, which the day headings depend
  // on: localAt(9, 30) is 12:30 on the 9th and localAt(10, 60) is 13:00 on the 10th.
  return DateTime::local(2026, 3, day, 12) + Duration::minutes(minutes);
}

// The wallet is fixed to w1, so a card made from this row names Everyday. The two direction flags
// are separate because a row may carry both, and confirmations default to 0, which gives the
// unconfirmed pills.
inline app::TransactionInfo txOf(std::string txid, DateTime at, bool in, bool out, std::int64_t sats,
                                 std::int64_t confirmations = 0) {
  app::TransactionInfo tx;
  tx.txid = std::move(txid);
  tx.walletId = "w1";
  tx.isIncoming = in;
  tx.isOutgoing = out;
  tx.amount = BigInt(sats);
  tx.confirmations = confirmations;
  tx.time = at;
  return tx;
}

// The amount is fixed at 1500, the figure the reclaim question quotes as 1,500 sats. Creation is
// put a minute before the hand-off so that the two times differ; tests state the age of a payment
// by its hand-off time.
inline app::OfflinePaymentSend sendOf(std::string paymentId, std::string status, DateTime handedOff) {
  app::OfflinePaymentSend send;
  send.paymentId = std::move(paymentId);
  send.status = std::move(status);
  send.amountSats = 1500;
  send.createdAt = handedOff - Duration::minutes(1);
  send.handedOffAt = handedOff;
  return send;
}

// The conversation over ports the test sets, the real app lock over the
// scripted authenticator, a snack queue and recorded navigation.
class ConversationRig {
 public:
  // Everyday can spend 5,000 sats and has 2,000 more on the way, so 5,001 and 7,001 are the first
  // amounts past each limit. Savings holds 90,000 with nothing on the way. The contact has a name
  // but no display name.
  ConversationRig() {
    contact.name = "Alice";
    contact.peerId = "12D3KooWalice";
    wallets = {walletOf("w1", "Everyday", 5000, 2000), walletOf("w2", "Savings", 90000)};
  }

  // The callbacks capture the rig by pointer, so the rig must outlive each model built from them.
  // Tests declare the rig first, and locals are destroyed in reverse order, so the model goes
  // before it.
  ConversationComposer::Deps composerDeps() {
    ConversationComposer::Deps d;
    d.activeWalletId = [this] { return active; };
    // Goes through the real lock, so each confirmation shows up in the scripted authenticator's
    // prompt count, which tests use to prove that a refused amount never got as far as a prompt.
    d.confirmSend = [this](std::int64_t amount) { return lock.lock->confirmSend(amount); };
    d.formats = [] { return english(); };
    d.payContact = [this](ContactPayment payment) -> Future<app::PaymentOutcome> {
      // Recorded before the throw, so a payment that fails by exception still counts as attempted
      // in `paid`.
      paid.push_back(payment);
      if (payThrows) throw StateError("peer-to-peer side down");
      // Works on a copy, so the request id written into the answer does not leak into the outcome
      // prepared for the next payment.
      app::PaymentOutcome outcome = outcomeToGive;
      outcome.requestId = payment.requestId;
      co_return outcome;
    };
    // Counts before it formats, so the first payment of a rig is req-1.
    d.newRequestId = [this] { return "req-" + std::to_string(++requests); };
    d.viruDuzRunning = [this] { return viruDuzRunning; };
    d.history = [this](const std::string& id) {
      const auto found = histories.find(id);
      return WalletHistoryState(found == histories.end() ? WalletHistory::checked : found->second);
    };
    // Decided once, while the deps are being built: setting `scripted` after the model exists
    // changes nothing. It also brings the only change notices; with the plain map a new state is
    // seen at the next read.
    if (scripted != nullptr) {
      d.history = scripted->reader();
      d.historyChanges = scripted->changes();
    }
    d.payKey = [this](KeyPayment payment) -> Future<void> {
      // Recorded before the failure is rethrown, so a failed key payment is still found in
      // `keyPaid`.
      keyPaid.push_back(payment);
      if (keyFailure) std::rethrow_exception(keyFailure);
      co_return;
    };
    return d;
  }

  ConversationModel::Deps deps() {
    ConversationModel::Deps d;
    // Read here and not through a callback: a later change to the rig's list reaches an open model
    // only through setWallets().
    d.wallets = wallets;
    // Takes the peer id by value because this is a coroutine: its frame keeps its own copy, where
    // a reference could outlive the caller's string.
    d.paymentsWithPeer = [this](std::string peerId, std::int64_t limit) -> Future<std::vector<app::TransactionInfo>> {
      // Checked on each load, so a model that asks for another peer or another row limit fails
      // whichever test is running.
      EXPECT_EQ(peerId, contact.peerId);
      EXPECT_EQ(limit, 200);
      // Counted before the failure, so `loads` tells how often the list was asked for and not how
      // often it came.
      ++loads;
      if (loadFails) throw StateError("no wallet database open");
      co_return transactions;
    };
    d.offlineSends = [this](std::string) -> Future<std::map<std::string, app::OfflinePaymentSend>> { co_return sends; };
    d.noteFor = [this](std::string txid, std::optional<std::string> rowNote) -> Future<std::optional<std::string>> {
      // A note carried by the row wins over the map; the map answers only for rows without one,
      // and a transaction in neither has no note.
      if (rowNote) co_return rowNote;
      const auto found = notes.find(txid);
      if (found == notes.end()) co_return std::nullopt;
      co_return found->second;
    };
    d.offlineRunning = [this] { return offlineRunning; };
    d.reclaim = [this](std::string paymentId) -> Future<app::OfflinePaymentSend> {
      // Recorded before the failure, so a test can tell a reclaim that failed from one that was
      // never asked for.
      reclaimed.push_back(paymentId);
      if (reclaimFailure) std::rethrow_exception(reclaimFailure);
      co_return app::OfflinePaymentSend{};
    };
    d.askReclaim = [this](ReclaimQuestion question) -> Future<std::optional<bool>> {
      // Keeps the question for its wording and answers at once. The answer has three states: true
      // goes ahead, false is a cancel, and no value is a dialog closed without a choice.
      questions.push_back(question);
      co_return reclaimAnswer;
    };
    d.isOnline = [](const std::string&) { return true; };
    d.openTransaction = [this](const app::TransactionInfo& tx) { openedTx.push_back(tx.txid); };
    d.copyToClipboard = [this](const std::string& text) { copied.push_back(text); };
    d.snacks = snacks->handle();
    d.formats = [] { return english(); };
    d.now = [this] { return now; };
    d.onChanged = [this] { ++paneReloads; };
    d.composer = composerDeps();
    return d;
  }

  // Returns with the first load finished, because the loop is run until idle after open(). Tests
  // that need to look at a load in progress build the model themselves.
  std::unique_ptr<ConversationModel> opened() {
    auto model = std::make_unique<ConversationModel>(contact, deps(), life.ref());
    model->open();
    loop->runUntilIdle();
    return model;
  }

  // Empties the queue as it reads, so a second call returns only what was shown since. Each
  // dismissal is followed by a run of the loop to let the next snack come up, and the guard stops
  // after 20 so that a queue that keeps refilling cannot hang the test.
  std::vector<std::string> shownSnacks() {
    std::vector<std::string> out;
    for (int guard = 0; snacks->current() && guard < 20; ++guard) {
      out.push_back(snacks->current()->text);
      snacks->dismiss();
      loop->runUntilIdle();
    }
    return out;
  }

  // Declared first, so it is created before the other members and destroyed after them. Time is
  // virtual, so nothing here waits on the real clock.
  std::unique_ptr<EventLoop> loop = EventLoop::createVirtual();
  LockRig lock;
  app::Contact contact;
  std::vector<app::WalletInfo> wallets;
  std::string active = "w1";
  // What is known of each wallet's history; a wallet not named is checked.
  std::map<std::string, WalletHistory> histories;
  // Told as the facade tells them, in place of `histories` while set.
  ui::testing::ScriptedHistories* scripted = nullptr;
  // 13:00 on 10 March, which makes rows of the 10th fall under Today and rows of the 9th under
  // Yesterday.
  DateTime now = localAt(10, 60);
  std::vector<app::TransactionInfo> transactions;
  std::map<std::string, app::OfflinePaymentSend> sends;
  std::map<std::string, std::string> notes;
  bool loadFails = false;
  bool offlineRunning = true;
  // The default agrees to the reclaim, so a test that sets nothing runs it through.
  std::optional<bool> reclaimAnswer = true;
  std::exception_ptr reclaimFailure;
  // When set, payContact throws after recording the payment and `outcomeToGive` is not used.
  bool payThrows = false;
  app::PaymentOutcome outcomeToGive;
  bool viruDuzRunning = true;
  std::exception_ptr keyFailure;
  int loads = 0, paneReloads = 0, requests = 0;
  std::vector<ContactPayment> paid;
  std::vector<KeyPayment> keyPaid;
  std::vector<std::string> reclaimed, copied, openedTx;
  std::vector<ReclaimQuestion> questions;
  std::shared_ptr<SnackQueue> snacks = SnackQueue::create();
  app::ConsoleCapture console;
  // Declared last and therefore destroyed first among these members, while the loop, the lock and
  // the snack queue still exist.
  Lifetime life;
};

// "day:<label>" or "card:<amount>" per item, oldest first.
template <class Model, class Item>
std::vector<std::string> sequenceOf(const Model& model, const DayItems<Item>& items) {
  std::vector<std::string> out;
  for (const auto& entry : items) {
    // An entry is either a day heading or a pointer to a payment, so whatever is not a day can be
    // read as an item. The pointer refers to the model's own list, so the items must be used
    // before that list changes.
    if (const auto* day = std::get_if<ConversationDay>(&entry)) {
      out.push_back("day:" + model.dayLabel(*day));
    } else {
      out.push_back("card:" + model.card(*std::get<const Item*>(entry)).amount);
    }
  }
  return out;
}

// Covers the turn from newest first to oldest first, the grouping by day, and the choice of pill,
// tone and reclaim button for each state of an offline payment.
TEST(ConversationCards, DaysOrderAndOfflinePills) {
  ConversationRig rig;
  // Newest first, as the wallet query answers.
  rig.transactions = {
      txOf("t3", localAt(10, 5), true, false, 300, 1),
      txOf("t2", localAt(9, 30), true, true, 200),
      txOf("t1", localAt(9, 0), false, true, 100),
  };
  rig.notes["t1"] = "for lunch";
  auto model = rig.opened();
  // The row with both direction flags, t2, comes out as −200: outgoing wins when both are set. The
  // minus is the typographic sign U+2212 and not the keyboard hyphen, so a comparison with the
  // hyphen fails.
  const std::vector<std::string> expected = {"day:Yesterday", "card:−100", "card:−200", "day:Today", "card:+300"};
  EXPECT_EQ(sequenceOf(*model, model->items()), expected);

  struct Case {
    const char* name;
    app::TransactionInfo tx;
    std::optional<app::OfflinePaymentSend> send;
    std::string who, kind, pill;
    ConversationTone tone;
    bool reclaimable;
  };
  // Ages are counted from this one moment. A hand-off 48 hours old still waits for the payee,
  // while one of 72 hours and one second reads Not collected and may be reclaimed, so the limit
  // lies between them.
  const DateTime now = rig.now;
  // The pill and the button follow separate rules: the row with one confirmation and a hand-off
  // four days old reads Confirmed and can still be reclaimed. A collected payment cannot be, even
  // after five days.
  const Case cases[] = {
      {"incoming, unconfirmed", txOf("a", now, true, false, 10), std::nullopt, "Alice", "Paid you", "Pending",
       ConversationTone::waiting, false},
      {"both flags: the user's own", txOf("b", now, true, true, 10, 2), std::nullopt, "You", "Paid directly",
       "Confirmed", ConversationTone::good, false},
      {"handed off 2 days ago", txOf("c", now, false, true, 10),
       sendOf("p1", "handedOff", now - Duration::hours(24 * 2)), "You", "Offline payment, left in their mailbox",
       "Waiting for payee", ConversationTone::waiting, false},
      {"3 days and a second ago", txOf("d", now, false, true, 10),
       sendOf("p2", "handedOff", now - Duration::hours(24 * 3) - Duration::seconds(1)), "You",
       "Offline payment, left in their mailbox", "Not collected", ConversationTone::waiting, true},
      {"confirmed keeps the button's rule", txOf("e", now, false, true, 10, 1),
       sendOf("p3", "handedOff", now - Duration::hours(24 * 4)), "You", "Offline payment, left in their mailbox",
       "Confirmed", ConversationTone::good, true},
      {"collected", txOf("f", now, false, true, 10), sendOf("p4", "collected", now - Duration::hours(24 * 5)), "You",
       "Offline payment, left in their mailbox", "Collected", ConversationTone::neutral, false},
      {"reclaimed", txOf("g", now, false, true, 10), sendOf("p5", "reclaimed", now), "You",
       "Offline payment, left in their mailbox", "Reclaimed", ConversationTone::neutral, false},
      {"failed", txOf("h", now, false, true, 10), sendOf("p6", "failed", now), "You",
       "Offline payment, left in their mailbox", "Failed", ConversationTone::bad, false},
      {"built", txOf("i", now, false, true, 10), sendOf("p7", "built", now), "You",
       "Offline payment, left in their mailbox", "Pending", ConversationTone::waiting, false},
  };
  for (const Case& c : cases) {
    // The payment is put together here and not loaded, so card() is tested as a function of the
    // payment, the wallets and the clock alone.
    const PaymentCard card = model->card(ConversationPayment{c.tx, c.send, std::nullopt});
    EXPECT_EQ(card.who, c.who) << c.name;
    EXPECT_EQ(card.kind, c.kind) << c.name;
    EXPECT_EQ(card.pill, c.pill) << c.name;
    EXPECT_EQ(card.tone, c.tone) << c.name;
    EXPECT_EQ(card.reclaimable, c.reclaimable) << c.name;
    EXPECT_EQ(card.walletLine, card.incoming ? "into Everyday" : "from Everyday") << c.name;
  }
  // payments() is oldest first, so the front is t1, whose note came from the map, and the back is
  // t3.
  EXPECT_EQ(model->payments().front().note, "for lunch");
  model->openTransaction(model->payments().back());
  EXPECT_EQ(rig.openedTx, (std::vector<std::string>{"t3"}));
}

TEST(ConversationHeader, PeerIdsAndEmptyState) {
  struct Case {
    std::string peerId;
    std::string shown;
  };
  // The short id has 15 characters and is shown whole. The long one keeps its first ten and last
  // six around an ellipsis: 12D3KooWSZ…essHaB.
  const Case cases[] = {{"12D3KooWabcdefg", "12D3KooWabcdefg"},
                        {"12D3KooWSZKuJ7yQm5wPZrQ8XkLhE9bWvLwH3FnYq6TgCzessHaB", "12D3KooWSZ…essHaB"}};
  for (const Case& c : cases) {
    ConversationRig rig;
    rig.contact.peerId = c.peerId;
    rig.contact.displayName = "Alice";
    // Not opened on purpose: the header, the presence line and copying need no loaded payments.
    ConversationModel model(rig.contact, rig.deps(), rig.life.ref());
    EXPECT_EQ(model.shortPeerId(), c.shown) << c.peerId;
    EXPECT_EQ(model.presenceLine(), "Online · ") << c.peerId;
    // The rig's deps set no report and no block callback, and the model then offers neither.
    EXPECT_FALSE(model.offersReport()) << c.peerId;
    EXPECT_FALSE(model.offersBlock()) << c.peerId;
    model.copyPeerId();
    // The clipboard gets the whole id even where the header shows the short form.
    EXPECT_EQ(rig.copied, (std::vector<std::string>{c.peerId}));
    EXPECT_EQ(rig.shownSnacks(), (std::vector<std::string>{"Peer id copied"}));
  }
  ConversationRig rig;
  // The empty text is read after a finished load, since an empty list means no payments only once
  // the load has answered.
  auto model = rig.opened();
  EXPECT_TRUE(model->loaded());
  EXPECT_EQ(model->emptyText(), "No payments with Alice yet");
}

// Added by its peer id alone, a contact is named by its peer id's short form
// in its header, its empty list and its composer; the stored name stays
// empty.
TEST(ConversationModelTest, AContactWithoutANameIsNamedByItsPeerId) {
  struct Case {
    const char* name;
    std::optional<std::string> displayName;
  };
  // A missing display name and an empty one must give the same result: neither may leave a blank
  // where the name belongs.
  const Case cases[] = {{"no display name", std::nullopt}, {"an empty display name", std::string()}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConversationRig rig;
    rig.contact.name = "";
    rig.contact.displayName = c.displayName;
    auto model = rig.opened();
    ASSERT_TRUE(model->loaded());
    EXPECT_EQ(model->name(), "peer \u2026" "Walice");
    EXPECT_EQ(model->emptyText(), "No payments with peer \u2026" "Walice yet");
    EXPECT_EQ(model->composer().title(), "Pay peer \u2026" "Walice");
    // The short form is only for display. Were it written into the contact, it would pass for a
    // name the user had chosen.
    EXPECT_EQ(model->contact().name, "");
    // Its report and its block entry name it so too.
    std::vector<std::string> handed;
    ConversationModel::Deps deps = rig.deps();
    deps.report = [&handed](PersonReport person) { handed.push_back("report " + person.peerId + " " + person.name); };
    deps.toggleBlock = [&handed](const std::string& peerId, const std::string& name) {
      handed.push_back("block " + peerId + " " + name);
    };
    // A second model is needed because the callbacks are handed over at construction. It stays
    // unopened, as report() and toggleBlock() need no payments.
    ConversationModel named(rig.contact, std::move(deps), rig.life.ref());
    named.report();
    named.toggleBlock();
    const std::string peer = rig.contact.peerId;
    // Both callbacks get the full peer id to act on and the short form only as the name to show.
    EXPECT_EQ(handed, (std::vector<std::string>{"report " + peer + " peer \u2026" "Walice",
                                                "block " + peer + " peer \u2026" "Walice"}));
  }
}

// A contact added by its peer id alone: the header's short id, the profile's
// and the footer's are one form, and it ends as the contact's name does.
TEST(ConversationHeader, APeerIdHasOneShortFormThatEndsAsItsNameDoes) {
  ConversationRig rig;
  rig.contact.name = "";
  rig.contact.peerId = "12D3KooWSZKuJ7yQm5wPZrQ8XkLhE9bWvLwH3FnYq6TgCzessHaB";
  auto model = rig.opened();
  // Both forms end in the same six characters, essHaB, so a user can match the header with the
  // name.
  EXPECT_EQ(model->shortPeerId(), "12D3KooWSZ\u2026essHaB");
  EXPECT_EQ(model->name(), "peer \u2026essHaB");
  EXPECT_EQ(model->shortPeerId(), app::shortPeerId(rig.contact.peerId)) << "the one function every screen calls";
}

// The composer's title and its line follow a change of language: the name of
// a contact without one of its own is in the language's words, and a line
// keeps the facts it was written from.
TEST(ConversationModelTest, TheComposerFollowsAChangeOfLanguage) {
  // Neither text may be stored ready-made: nothing is reloaded when the language changes, so both
  // must be written anew each time they are read.
  ConversationRig rig;
  rig.contact.name = "";
  rig.histories["w1"] = WalletHistory::owed;
  std::string language = "en";
  ConversationModel::Deps deps = rig.deps();
  // Captured by reference, so assigning to `language` below switches the formats under a model
  // that is already built. The composer has a formats callback of its own, which is why it is set
  // as well.
  deps.formats = [&language] { return pay_testing::formatsOf(language); };
  deps.composer.formats = deps.formats;
  ConversationModel model(rig.contact, std::move(deps), rig.life.ref());
  ConversationComposer& composer = model.composer();
  composer.setAmount("999999");
  rig.loop->runUntilComplete(composer.pay());
  // Judges the same figures the composer saw, 999,999 against 5,000 spendable and 2,000 on the
  // way, so the expected line comes from the same facts in each language.
  const app::AmountJudgement refused =
      app::judgeAmount(WalletHistoryState(WalletHistory::owed), BigInt(999999), BigInt(5000), BigInt(2000));
  const auto line = [&refused](const std::string& in) {
    // If the judgement had no text, the placeholder would differ from the status line and the test
    // would fail visibly.
    return amountJudgementText(pay_testing::formatsOf(in), refused, [](const l10n::Formats&) { return std::string(); })
        .value_or("(none)");
  };
  EXPECT_EQ(composer.statusLine(), line("en"));
  EXPECT_EQ(composer.title(), "Pay peer \u2026" "Walice");
  language = "ja";
  const l10n::Formats ja = pay_testing::formatsOf("ja");
  EXPECT_EQ(composer.statusLine(), line("ja"));
  // The expected title is put together from the catalogue's own Japanese words, so the test need
  // not repeat a translation.
  EXPECT_EQ(composer.title(),
            l10n::AppLocalizations(ja.words()).contactsPanePayName(l10n::shortPeer(ja.words(), "12D3KooWalice")));
  // The facts stay those of the refusal, whatever the wallet holds now.
  rig.histories["w1"] = WalletHistory::checked;
  // Judged afresh, a checked wallet would now be told that it holds 7,000 sats. The line staying
  // as it was shows that it is written from the stored refusal and not from the wallet's present
  // state.
  EXPECT_EQ(composer.statusLine(), line("ja"));
}

// Walks one reclaim through the question, the service check, the call and the reload, with every
// way it can end.
TEST(ConversationReclaim, Outcomes) {
  struct Case {
    const char* name;
    std::optional<bool> answer;
    bool running;
    std::exception_ptr failure;
    std::vector<std::string> snacks;
    bool reclaimCalled;
    bool reloaded;
  };
  // Once the reclaim has been called, the conversation and the pane reload whatever came of it,
  // because even a failure may mean that the payment has changed, as when the payee has collected
  // it. A cancel, a closed dialog or a service not running changes nothing and shows no snack.
  const Case cases[] = {
      {"reclaimed", true, true, nullptr, {"Reclaimed the payment to Alice"}, true, true},
      {"already collected", true, true, std::make_exception_ptr(app::OfflinePaymentCollected("spent by payee")),
       {"Alice already collected this payment. Nothing was reclaimed."}, true, true},
      {"another coded failure", true, true,
       std::make_exception_ptr(app::OfflinePaymentFailure("offline", app::ErrorCode::reclaimCannotCheck)),
       {"The network could not be asked about this payment, so nothing was reclaimed. Try again later."}, true, true},
      {"no code", true, true, std::make_exception_ptr(StateError("boom")), {"The payment could not be reclaimed."},
       true, true},
      {"cancelled", false, true, nullptr, {}, false, false},
      {"dialog closed", std::nullopt, true, nullptr, {}, false, false},
      {"no offline-payment service", true, false, nullptr, {}, false, false},
  };
  for (const Case& c : cases) {
    ConversationRig rig;
    // Four days old, so past the age at which an uncollected payment may be reclaimed.
    const app::OfflinePaymentSend send = sendOf("p1", "handedOff", rig.now - Duration::hours(24 * 4));
    app::TransactionInfo tx = txOf("t1", rig.now - Duration::hours(24 * 4), false, true, 1500);
    rig.transactions = {tx};
    rig.sends["t1"] = send;
    rig.reclaimAnswer = c.answer;
    rig.offlineRunning = c.running;
    rig.reclaimFailure = c.failure;
    auto model = rig.opened();
    // Opening has already loaded once, so the reload is judged by growth from here and not by the
    // total.
    const int loadsBefore = rig.loads;
    rig.loop->runUntilComplete(model->reclaim(send));
    // The question comes before the check of the service, so it is asked exactly once in each
    // case, even when no service is running.
    ASSERT_EQ(rig.questions.size(), 1u) << c.name;
    EXPECT_EQ(rig.questions[0].title, "Reclaim this payment?") << c.name;
    EXPECT_EQ(rig.questions[0].body,
              "The 1,500 sats come back to the wallet, less a small network fee, and the payment Alice was handed "
              "can no longer be used.\n\nThis cannot be undone. If Alice already broadcast it, theirs stands and "
              "nothing comes back.")
        << c.name;
    EXPECT_EQ(rig.shownSnacks(), c.snacks) << c.name;
    EXPECT_EQ(!rig.reclaimed.empty(), c.reclaimCalled) << c.name;
    EXPECT_EQ(rig.loads > loadsBefore, c.reloaded) << c.name;
    EXPECT_EQ(rig.paneReloads, c.reloaded ? 1 : 0) << c.name;
    // The mark must be cleared after failures too, or the card would stay in its reclaiming state.
    EXPECT_FALSE(model->reclaiming()) << c.name;
  }
}

TEST(ConversationReclaim, MarksTheCardWhileItRuns) {
  ConversationRig rig;
  const app::OfflinePaymentSend send = sendOf("p1", "handedOff", rig.now - Duration::hours(24 * 4));
  rig.transactions = {txOf("t1", rig.now - Duration::hours(24 * 4), false, true, 1500)};
  rig.sends["t1"] = send;
  // Holds the reclaim unanswered so that the card can be looked at halfway. The callback shares
  // ownership, so it stays valid for as long as the model keeps its deps.
  auto held = std::make_shared<Completer<app::OfflinePaymentSend>>();
  ConversationModel::Deps deps = rig.deps();
  deps.reclaim = [held](std::string) { return held->future(); };
  ConversationModel model(rig.contact, std::move(deps), rig.life.ref());
  model.open();
  rig.loop->runUntilIdle();
  // The future is dropped on purpose: waiting for it here would never end, since the test itself
  // completes the reclaim below.
  ignore(model.reclaim(send));
  rig.loop->runUntilIdle();
  // card() is asked again each time, because a card is a snapshot and one taken earlier would not
  // show the change.
  EXPECT_TRUE(model.card(model.payments()[0]).reclaiming);
  held->complete(app::OfflinePaymentSend{});
  rig.loop->runUntilIdle();
  EXPECT_FALSE(model.card(model.payments()[0]).reclaiming);
}

// Answers are completed by hand and out of order to show that only the newest load may replace the
// list.
TEST(ConversationLoads, StaleAndFailingLoads) {
  ConversationRig rig;
  std::vector<std::shared_ptr<Completer<std::vector<app::TransactionInfo>>>> answers;
  ConversationModel::Deps deps = rig.deps();
  deps.paymentsWithPeer = [&answers](std::string, std::int64_t) {
    // One completer for each call, in order of call, so the index says which load is being
    // answered.
    answers.push_back(std::make_shared<Completer<std::vector<app::TransactionInfo>>>());
    return answers.back()->future();
  };
  ConversationModel model(rig.contact, std::move(deps), rig.life.ref());
  model.open();
  // Started while the load from open() is still waiting, which gives two at once: answers[0] is
  // the older one.
  ignore(model.load());
  rig.loop->runUntilIdle();
  ASSERT_EQ(answers.size(), 2u);
  // The newer load sees the payment just made; the older one ends last.
  answers[1]->complete({txOf("new", rig.now, false, true, 700)});
  rig.loop->runUntilIdle();
  // Taken at its word, this late empty answer would wipe out the payment just made.
  answers[0]->complete({});
  rig.loop->runUntilIdle();
  ASSERT_EQ(model.payments().size(), 1u);
  EXPECT_EQ(model.payments()[0].tx.txid, "new");
  // A failing load keeps the list.
  ignore(model.load());
  rig.loop->runUntilIdle();
  // The third load fails. The two rows checked after it show that a failure goes to the log and
  // leaves the last good list on screen.
  answers[2]->completeError(std::make_exception_ptr(StateError("closed")));
  rig.loop->runUntilIdle();
  EXPECT_EQ(model.payments().size(), 1u);
  EXPECT_EQ(rig.console.lines().back(), "[Conversation] load failed: Bad state: closed");
}

// Each refusal must come before the authenticator's prompt and leave the typed amount in place.
// Only an amount that passes every check leads to a prompt and a payment.
TEST(ConversationComposerChecks, InOrderThenAuthenticationThenOutcome) {
  struct Case {
    const char* name;
    bool noWallets;
    std::string amount;
    std::string status;
    bool error;
    std::int64_t paidSats;  // 0: nothing paid
    // The paying wallet's history: not checked, the coins it has found that
    // it can spend now decide, and more than they hold is no shortfall but
    // waits for the history, naming the coins found so far (what is on the
    // way is no figure to judge by).
    WalletHistory history = WalletHistory::checked;
  };
  // The figure is the 5,000 spendable sats alone; the 2,000 on the way are not added to it.
  const std::string notChecked =
      "This wallet's history is not checked yet, so what it holds is not known (5,000 sats found so far). It can "
      "pay once its history is checked.";
  // A checked wallet has two limits. 7,001 exceeds 5,000 + 2,000, so it is told its total, while
  // 5,001 fits the total and is told to wait for a block. Grouping marks are accepted, so 1,000 is
  // one thousand, but 1,5 is refused and not read as 15.
  const Case cases[] = {
      {"no wallet", true, "1000", "Choose a wallet to pay from", true, 0},
      {"empty", false, "", "Enter an amount in sats", true, 0},
      {"zero", false, "0", "Enter an amount in sats", true, 0},
      {"a decimal mark", false, "1,5", "Enter an amount in sats", true, 0},
      {"above spendable and on the way", false, "7001", "Everyday holds 7,000 sats", true, 0},
      {"above spendable only", false, "5001",
       "More than you can spend now: 2,000 sats are waiting for the next block, in about 10 minutes.", true, 0},
      {"grouping marks", false, "1,000", "Paid Alice 1,000 sats", false, 1000},
      {"owed, above what it has found", false, "7001", notChecked, true, 0, WalletHistory::owed},
      {"owed, above spendable only: what waits is no figure", false, "5001", notChecked, true, 0, WalletHistory::owed},
      {"owed, within what it has found", false, "5000", "Paid Alice 5,000 sats", false, 5000, WalletHistory::owed},
      {"being checked, above what it has found", false, "7001", notChecked, true, 0, WalletHistory::checking},
  };
  for (const Case& c : cases) {
    ConversationRig rig;
    // Must come before opened(), which takes over the list.
    if (c.noWallets) rig.wallets.clear();
    rig.histories["w1"] = c.history;
    rig.outcomeToGive.status = app::PaymentStatus::completed;
    auto model = rig.opened();
    ConversationComposer& composer = model->composer();
    composer.setAmount(c.amount);
    // A note of blanks only must reach the payment as no note at all, which the check of `note`
    // below confirms.
    composer.setNote("  ");
    rig.loop->runUntilComplete(composer.pay());
    EXPECT_EQ(composer.statusLine(), c.status) << c.name;
    EXPECT_EQ(composer.statusIsError(), c.error) << c.name;
    EXPECT_FALSE(composer.busy()) << c.name;
    if (c.paidSats == 0) {
      EXPECT_TRUE(rig.paid.empty()) << c.name;
      // A prompt here would mean that the user was asked to approve a payment that could not be
      // made.
      EXPECT_EQ(rig.lock.auth->promptsShown(), 0u) << c.name;
      EXPECT_EQ(composer.amountText(), c.amount) << c.name;
    } else {
      ASSERT_EQ(rig.paid.size(), 1u) << c.name;
      EXPECT_EQ(rig.paid[0].amount, c.paidSats) << c.name;
      EXPECT_EQ(rig.paid[0].note, std::nullopt) << c.name;
      EXPECT_EQ(rig.paid[0].peerId, "12D3KooWalice") << c.name;
      EXPECT_EQ(rig.paid[0].walletId, "w1") << c.name;
      EXPECT_EQ(rig.paid[0].requestId, "req-1") << c.name;
      EXPECT_EQ(rig.lock.auth->promptsShown(), 1u) << c.name;
      EXPECT_EQ(composer.amountText(), "") << c.name;
    }
  }
}

// Uses an amount well within the 90,000 sats of Savings, so no balance check interferes and each
// case gets as far as the authenticator.
TEST(ConversationComposerChecks, RefusalOutcomesAndThrownErrors) {
  struct Case {
    const char* name;
    Answer answer;
    bool throws;
    app::PaymentStatus status;
    std::optional<std::vector<app::ErrorCode>> problems;
    std::string line;
    bool error;
    bool paid;
    bool cleared;
  };
  // A refused authentication is no error: the line goes back to the hint and the fields stay. A
  // failed payment keeps the fields for another try, and only a successful one clears them. An
  // empty list of problems falls back to the general sentence.
  const Case cases[] = {
      {"authenticator refuses", Answer::refuses, false, app::PaymentStatus::completed, std::nullopt,
       "Direct when they are online, their mailbox when not", false, false, false},
      {"completed", Answer::passes, false, app::PaymentStatus::completed, std::nullopt, "Paid Alice 1,200 sats", false,
       true, true},
      {"sent", Answer::passes, false, app::PaymentStatus::sent, std::nullopt, "Sent. The network is confirming it.",
       false, true, true},
      {"offline", Answer::passes, false, app::PaymentStatus::offlineSent, std::nullopt,
       "Alice is offline: the payment is in their mailbox", false, true, true},
      {"failed with problems", Answer::passes, false, app::PaymentStatus::failed,
       std::vector<app::ErrorCode>{app::ErrorCode::insufficientFunds},
       "This wallet does not have enough funds for this payment and its fee.", true, true, false},
      {"failed without problems", Answer::passes, false, app::PaymentStatus::failed, std::vector<app::ErrorCode>{},
       "The payment could not be completed.", true, true, false},
      {"thrown", Answer::passes, true, app::PaymentStatus::completed, std::nullopt, "The payment could not be made",
       true, true, false},
  };
  for (const Case& c : cases) {
    ConversationRig rig;
    rig.lock.auth->answer(c.answer);
    rig.payThrows = c.throws;
    rig.outcomeToGive.status = c.status;
    rig.outcomeToGive.storedProblems = c.problems;
    rig.outcomeToGive.stage = "request";
    rig.outcomeToGive.error = "refused";
    auto model = rig.opened();
    ConversationComposer& composer = model->composer();
    composer.chooseWallet("w2");
    composer.setAmount("1200");
    // The blanks around the note are trimmed in the payment sent, but the field keeps the text as
    // typed until a success clears it.
    composer.setNote(" thanks ");
    const int loadsBefore = rig.loads;
    rig.loop->runUntilComplete(composer.pay());
    // Lets the reloads that follow a success finish before they are counted.
    rig.loop->runUntilIdle();
    EXPECT_EQ(composer.statusLine(), c.line) << c.name;
    EXPECT_EQ(composer.statusIsError(), c.error) << c.name;
    EXPECT_EQ(rig.paid.size(), c.paid ? 1u : 0u) << c.name;
    if (c.paid) {
      EXPECT_EQ(rig.paid[0].note, "thanks") << c.name;
      EXPECT_EQ(rig.paid[0].walletId, "w2") << c.name;
    }
    EXPECT_EQ(composer.amountText(), c.cleared ? "" : "1200") << c.name;
    EXPECT_EQ(composer.noteText(), c.cleared ? "" : " thanks ") << c.name;
    // Success reloads the conversation and then the pane.
    EXPECT_EQ(rig.loads > loadsBefore, c.cleared) << c.name;
    EXPECT_EQ(rig.paneReloads, c.cleared ? 1 : 0) << c.name;
    EXPECT_EQ(rig.lock.auth->promptsShown(), 1u) << c.name;
    // The stage and error text are logged only for an outcome that says failed; a thrown error has
    // its own form of log line, checked next.
    if (c.status == app::PaymentStatus::failed && !c.throws) {
      EXPECT_EQ(rig.console.lines().back(), "[Composer] payment failed (request): refused") << c.name;
    }
    if (c.throws) {
      EXPECT_EQ(rig.console.lines().back(), "[Composer] payment failed: Bad state: peer-to-peer side down") << c.name;
    }
  }
}

// The composer's wallet choices follow each change of a wallet's history
// while the conversation is open (their figures are the shell's list's);
// the wallet chosen and the amount and note typed stay.
TEST(ConversationComposerChecks, TheWalletChoicesFollowEachChangeOfAWalletsHistory) {
  struct Case {
    const char* name;
    WalletHistoryState before;
    WalletHistoryState after;
    std::string choiceBefore;
    std::string choiceAfter;
  };
  const WalletHistoryState owed(WalletHistory::owed);
  const WalletHistoryState checking(WalletHistory::checking);
  const WalletHistoryState checked(WalletHistory::checked);
  // Amounts are shown in whole coins of 100,000,000 sats, so 90,000 reads 0.0009. While a history
  // is not checked, the state takes the place of the figure.
  const Case cases[] = {
      {"owed, then checked", owed, checked, "Savings · Not checked yet", "Savings · 0.0009"},
      {"checking, then checked", checking, checked, "Savings · Checking…", "Savings · 0.0009"},
      {"checked, then owed with a back-off", checked, ui::testing::ScriptedHistories::backingOff(localAt(10, 62)),
       "Savings · 0.0009", "Savings · Not checked yet"},
      {"checked, then checking", checked, checking, "Savings · 0.0009", "Savings · Checking…"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConversationRig rig;
    // Declared after the rig and before the model, so the model, which reads from it, is destroyed
    // first.
    ui::testing::ScriptedHistories histories;
    rig.scripted = &histories;
    rig.active = "w2";
    histories.put("w2", c.before);
    auto model = rig.opened();
    ConversationComposer& composer = model->composer();
    EXPECT_EQ(composer.walletChoice(rig.wallets[1]), c.choiceBefore);
    composer.chooseWallet("w2");
    composer.setAmount("1500");
    composer.setNote("for lunch");
    int told = 0;
    const std::uint64_t listener = composer.addListener([&] { ++told; });
    histories.set("w2", c.after);
    rig.loop->runUntilIdle();
    // At least one notice, not exactly one: what matters is that listeners hear of the change, and
    // a further notice does no harm.
    EXPECT_GE(told, 1);
    EXPECT_EQ(composer.walletChoice(rig.wallets[1]), c.choiceAfter);
    // Figures are rounded to four places and not cut off: 5,000 sats are 0.00005 and read 0.0001,
    // while 2,000 are 0.00002 and read 0.0000.
    EXPECT_EQ(composer.walletChoice(rig.wallets[0]), "Everyday · 0.0001  +0.0000 waiting for a block")
        << "the other wallet is as it was";
    EXPECT_EQ(composer.walletId(), std::optional<std::string>("w2"));
    EXPECT_EQ(composer.amountText(), "1500");
    EXPECT_EQ(composer.noteText(), "for lunch");
    composer.removeListener(listener);
  }
}

// A wallet's choice says what its figure counts: right after paying 5,001
// of 100,000 sats the change is on its way, and the wallet reads as such,
// never as an empty one.
TEST(ConversationComposerChecks, AWalletChoiceSaysWhatIsSpendableAndWhatIsOnItsWay) {
  struct Case {
    const char* name;
    std::int64_t spendable;
    std::int64_t onTheWay;
    std::string choice;
  };
  // The part about waiting is left out when nothing is on the way. 94,999 sats are 0.00094999 and
  // read 0.0009; 44,999 read 0.0004.
  const Case cases[] = {
      {"its change on its way", 0, 94999, "Everyday · 0.0000  +0.0009 waiting for a block"},
      {"some spendable, some on its way", 50000, 44999, "Everyday · 0.0005  +0.0004 waiting for a block"},
      {"all of it spendable", 94999, 0, "Everyday · 0.0009"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConversationRig rig;
    rig.wallets = {walletOf("w1", "Everyday", c.spendable, c.onTheWay)};
    auto model = rig.opened();
    EXPECT_EQ(model->composer().walletChoice(rig.wallets[0]), c.choice);
  }
}

TEST(ConversationComposerChecks, OneAttemptAtATimeAndTheFirstWallet) {
  ConversationRig rig;
  // The prompt stays open until release(), which keeps the attempt running while the shortcut is
  // used again.
  rig.lock.auth->answer(Answer::held);
  rig.active = "w2";
  auto model = rig.opened();
  ConversationComposer& composer = model->composer();
  EXPECT_EQ(composer.walletId(), "w2");
  EXPECT_EQ(composer.walletChoice(rig.wallets[1]), "Savings · 0.0009");
  // The open model is told nothing, yet the next choice shows the new state, as the history is
  // asked for on each read.
  rig.histories = {{"w1", WalletHistory::owed}, {"w2", WalletHistory::checking}};
  EXPECT_EQ(composer.walletChoice(rig.wallets[0]), "Everyday · Not checked yet");
  EXPECT_EQ(composer.walletChoice(rig.wallets[1]), "Savings · Checking…");
  rig.histories.clear();
  composer.setAmount("100");
  composer.shortcut();
  rig.loop->runUntilIdle();
  EXPECT_TRUE(composer.busy());
  // Must be ignored while busy. If it were queued or run, there would be a second prompt and,
  // after the release, a second payment.
  composer.shortcut();
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.lock.auth->promptsShown(), 1u);
  rig.lock.auth->release(true);
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.paid.size(), 1u);
  EXPECT_FALSE(composer.busy());
  // The chosen wallet leaves the shell's list: nothing to pay from.
  rig.lock.auth->answer(Answer::passes);
  // The composer must not move on to Everyday by itself: money would then leave a wallet the user
  // did not choose.
  model->setWallets({rig.wallets[0]});
  composer.setAmount("100");
  rig.loop->runUntilComplete(composer.pay());
  EXPECT_EQ(composer.statusLine(), "Choose a wallet to pay from");
  EXPECT_EQ(rig.paid.size(), 1u);

  // An active wallet not in the list gives the first; no wallets give none.
  ConversationRig other;
  other.active = "gone";
  // A contact can be opened while the active wallet is missing from the list, so the first one
  // listed stands in.
  EXPECT_EQ(other.opened()->composer().walletId(), "w1");
  ConversationRig none;
  none.wallets.clear();
  EXPECT_EQ(none.opened()->composer().walletId(), std::nullopt);
}

// ---- the payment-key conversation ----

inline app::ViruDuzActivity activityOf(bool incoming, DateTime at, std::string status,
                                       std::optional<std::string> txid, std::optional<std::string> wallet,
                                       std::optional<std::string> note = std::nullopt) {
  // The amount is fixed at 2000, so every card made from these rows shows 2,000 and differs only
  // in its sign, status and wallet.
  app::ViruDuzActivity a;
  a.counterpartyKey = "02abcdef";
  a.incoming = incoming;
  a.sats = 2000;
  a.at = at;
  a.status = std::move(status);
  a.txid = std::move(txid);
  a.walletId = std::move(wallet);
  a.description = std::move(note);
  return a;
}

// Adds the activity source and the event hook of the key conversation. The composer's callbacks
// are inherited, so both conversations are tested with the same lock, histories and wallets.
class KeyRig : public ConversationRig {
 public:
  KeyConversationModel::Deps keyDeps() {
    KeyConversationModel::Deps d;
    d.wallets = wallets;
    d.activityWith = [this](std::string key) -> Future<std::vector<app::ViruDuzActivity>> {
      // The key is noted before the check below, so `askedKeys` counts loads even when the service
      // is not running and the answer is empty.
      askedKeys.push_back(key);
      if (!viruDuzRunning) co_return std::vector<app::ViruDuzActivity>{};
      co_return activity;
    };
    // Holds a single watcher: the callback is kept for the test to fire, and the function returned
    // clears it, which ends the watch.
    d.watchViruDuz = [this](std::function<void()> changed) {
      viruDuzEvent = changed;
      return [this] { viruDuzEvent = nullptr; };
    };
    d.openTransaction = [this](const std::string& txid, const std::string& walletId) {
      // Joined as transaction@wallet, so one comparison checks both arguments.
      openedTx.push_back(txid + "@" + walletId);
    };
    d.copyToClipboard = [this](const std::string& text) { copied.push_back(text); };
    d.snacks = snacks->handle();
    d.formats = [] { return english(); };
    d.now = [this] { return now; };
    d.onChanged = [this] { ++paneReloads; };
    d.composer = composerDeps();
    return d;
  }

  // As with opened(), the first load has finished on return, so `askedKeys` already has one entry.
  std::unique_ptr<KeyConversationModel> openedKey(std::string key) {
    auto model = std::make_unique<KeyConversationModel>(std::move(key), keyDeps(), life.ref());
    model->open();
    loop->runUntilIdle();
    return model;
  }

  std::vector<app::ViruDuzActivity> activity;
  std::vector<std::string> askedKeys;
  std::function<void()> viruDuzEvent;
};

// A conversation opened before the shell's list held any wallet (a contact
// added before the first import) starts from the active wallet once the
// list comes, as at the start: Pay goes from it, with no choice asked for.
TEST(ConversationComposerChecks, AListThatComesLaterGivesTheStartingWallet) {
  struct Case {
    const char* name;
    std::string active;
    std::vector<std::string> listed;
    std::optional<std::string> starting;
  };
  const Case cases[] = {
      {"one wallet, the active one", "w1", {"w1"}, "w1"},
      {"two wallets, the second active", "w2", {"w1", "w2"}, "w2"},
      {"the active wallet not listed", "gone", {"w1", "w2"}, "w1"},
      {"still none", "w1", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConversationRig rig;
    // Keeps a copy of the two wallets before the list is emptied, to build the later list from.
    const std::vector<app::WalletInfo> all = rig.wallets;
    rig.wallets.clear();
    rig.active = c.active;
    auto model = rig.opened();
    ConversationComposer& composer = model->composer();
    EXPECT_EQ(composer.walletId(), std::nullopt);
    std::vector<app::WalletInfo> listed;
    // Filters in the original order, so the first wallet of the result is also the first of the
    // full list, which the fallback relies on.
    for (const app::WalletInfo& wallet : all) {
      if (std::find(c.listed.begin(), c.listed.end(), wallet.walletId) != c.listed.end()) listed.push_back(wallet);
    }
    model->setWallets(listed);
    EXPECT_EQ(composer.walletId(), c.starting);
    // With no wallet there is nothing to pay from, so the payment steps are left out for this
    // case.
    if (!c.starting) continue;
    composer.setAmount("100");
    rig.loop->runUntilComplete(composer.pay());
    ASSERT_EQ(rig.paid.size(), 1u) << composer.statusLine();
    EXPECT_EQ(rig.paid[0].walletId, *c.starting);
    // Once a wallet is chosen a reload keeps it, as before.
    model->setWallets(all);
    // In the second case this is w2, which is not the first in the list, so a reload that started
    // over from the first wallet would be noticed.
    EXPECT_EQ(composer.walletId(), c.starting);
  }
  // The key composer is the same composer.
  KeyRig keyRig;
  keyRig.wallets.clear();
  // 66 characters long, while other tests use short keys such as 02abcdef: the model takes the key
  // as given.
  auto key = keyRig.openedKey("02" + std::string(64, 'a'));
  EXPECT_EQ(key->composer().walletId(), std::nullopt);
  key->setWallets({walletOf("w1", "Everyday", 5000)});
  EXPECT_EQ(key->composer().walletId(), "w1");
}

// The composer pays from a wallet: one of the shell's list none of whose
// keys is on this device is never offered nor started from, and a chosen
// wallet found so in a reload pays from nothing until another is chosen.
TEST(ConversationComposerChecks, AWalletWithoutItsKeysHereIsNeverOfferedToPayFrom) {
  ConversationRig rig;
  rig.wallets[0].keysOnDevice = false;
  // The active wallet is not listed, so the composer falls back to the first one. That would be w1
  // if wallets without keys here were not left out before the choice.
  rig.active = "gone";
  auto model = rig.opened();
  ConversationComposer& composer = model->composer();
  EXPECT_EQ(composer.walletId(), "w2") << "started from a wallet without its keys here";
  for (const app::WalletInfo& wallet : composer.wallets()) EXPECT_NE(wallet.walletId, "w1");

  std::vector<app::WalletInfo> reloaded = rig.wallets;
  // Now neither wallet has its keys here. The earlier choice of w2 must stop counting, and with
  // nothing to fall back on the payment is refused before any call.
  reloaded[1].keysOnDevice = false;
  model->setWallets(reloaded);
  EXPECT_TRUE(composer.wallets().empty());
  composer.setAmount("100");
  rig.loop->runUntilComplete(composer.pay());
  EXPECT_EQ(composer.statusLine(), "Choose a wallet to pay from");
  EXPECT_TRUE(rig.paid.empty());

  // The key composer is the same composer.
  KeyRig keyRig;
  keyRig.wallets[0].keysOnDevice = false;
  // Here the active wallet itself lacks its keys, so being active is not enough to be chosen.
  keyRig.active = "w1";
  auto key = keyRig.openedKey("02" + std::string(64, 'a'));
  EXPECT_EQ(key->composer().walletId(), "w2");
}

TEST(KeyConversation, CardsAndLoads) {
  KeyRig rig;
  // The first row has a transaction but no wallet and the second a wallet but no transaction, to
  // show that both are needed to open one.
  rig.activity = {
      activityOf(true, localAt(9, 0), "received", std::string("tx1"), std::nullopt, std::string("  ")),
      activityOf(false, localAt(9, 10), "built", std::nullopt, std::string("w1")),
      activityOf(false, localAt(10, 0), "delivered", std::string("tx3"), std::string("w2"), std::string(" rent ")),
      activityOf(false, localAt(10, 5), "broadcast", std::string("tx4"), std::string("w1")),
      activityOf(false, localAt(10, 6), "failed", std::string("tx5"), std::string("w1")),
  };
  auto model = rig.openedKey("02ABCDEF");
  // The key is passed on in the case it was given and is not turned into lower case.
  EXPECT_EQ(rig.askedKeys, (std::vector<std::string>{"02ABCDEF"}));
  const std::vector<std::string> expected = {"day:Yesterday", "card:+2,000", "card:−2,000", "day:Today",
                                             "card:−2,000",   "card:−2,000", "card:−2,000"};
  EXPECT_EQ(sequenceOf(*model, model->grouped()), expected);

  struct Case {
    std::size_t index;
    std::string kind, wallet, pill;
    ConversationTone tone;
    std::optional<std::string> note;
    bool opens;
  };
  // An unknown wallet reads as "a wallet". A note is trimmed, and one of blanks only counts as
  // none. A failed payment can still be opened if it has a transaction.
  const Case cases[] = {
      {0, "Paid you over ViruDuz", "into a wallet", "Received", ConversationTone::good, std::nullopt, false},
      {1, "Paid over ViruDuz", "from Everyday", "Sending", ConversationTone::waiting, std::nullopt, false},
      {2, "Paid over ViruDuz", "from Savings", "Delivered", ConversationTone::good, std::string("rent"), true},
      {3, "Paid over ViruDuz", "from Everyday", "Broadcast", ConversationTone::neutral, std::nullopt, true},
      {4, "Paid over ViruDuz", "from Everyday", "Failed", ConversationTone::bad, std::nullopt, true},
  };
  for (const Case& c : cases) {
    const KeyCard card = model->card(model->items()[c.index]);
    EXPECT_EQ(card.kind, c.kind) << c.index;
    EXPECT_EQ(card.walletLine, c.wallet) << c.index;
    EXPECT_EQ(card.pill, c.pill) << c.index;
    EXPECT_EQ(card.tone, c.tone) << c.index;
    EXPECT_EQ(card.note, c.note) << c.index;
    EXPECT_EQ(card.opens, c.opens) << c.index;
    // Called for all five rows. The first two must do nothing, which is why only three entries are
    // found after the loop.
    model->openTransaction(model->items()[c.index]);
  }
  EXPECT_EQ(rig.openedTx, (std::vector<std::string>{"tx3@w2", "tx4@w1", "tx5@w1"}));

  // Every ViruDuz event reloads; an older load ending last is dropped.
  ASSERT_TRUE(rig.viruDuzEvent);
  rig.viruDuzEvent();
  rig.loop->runUntilIdle();
  EXPECT_EQ(rig.askedKeys.size(), 2u);
  model->copyKey();
  EXPECT_EQ(rig.copied, (std::vector<std::string>{"02ABCDEF"}));
  EXPECT_EQ(rig.shownSnacks(), (std::vector<std::string>{"Payment key copied"}));
}

TEST(KeyConversation, StaleAndFailingLoadsKeepTheList) {
  KeyRig rig;
  std::vector<std::shared_ptr<Completer<std::vector<app::ViruDuzActivity>>>> answers;
  KeyConversationModel::Deps deps = rig.keyDeps();
  // Replaces the rig's source, so the answers can be completed in the wrong order; `answers` is
  // declared before the model, which refers to it through this callback.
  deps.activityWith = [&answers](std::string) {
    answers.push_back(std::make_shared<Completer<std::vector<app::ViruDuzActivity>>>());
    return answers.back()->future();
  };
  KeyConversationModel model("02abcdef", std::move(deps), rig.life.ref());
  model.open();
  ignore(model.load());
  rig.loop->runUntilIdle();
  ASSERT_EQ(answers.size(), 2u);
  // With two loads waiting and none answered the conversation is not loaded yet, so an empty list
  // is not taken for no activity.
  EXPECT_FALSE(model.loaded());
  answers[1]->complete({activityOf(false, rig.now, "delivered", std::nullopt, std::nullopt)});
  rig.loop->runUntilIdle();
  // The older load answers last with nothing, and the single row of the newer one must remain.
  answers[0]->complete({});
  rig.loop->runUntilIdle();
  EXPECT_EQ(model.items().size(), 1u);
  ignore(model.load());
  rig.loop->runUntilIdle();
  answers[2]->completeError(std::make_exception_ptr(StateError("message box closed")));
  rig.loop->runUntilIdle();
  EXPECT_EQ(model.items().size(), 1u);
  EXPECT_EQ(rig.console.lines().back(), "[KeyConversation] load failed: Bad state: message box closed");
}

// Of a wallet whose history is not checked, an amount above the coins found
// is said so before the composer's other checks (ViruDuz not running), and a
// shortfall ViruDuz answers of it is no shortfall either.
// A shortfall a contact's payment answers of a wallet whose history is not
// checked is no shortfall either.
TEST(ConversationComposerChecks, AShortfallAnsweredOfAWalletNotCheckedIsSaidNotChecked) {
  // The cases come with the sentence expected for each history and answered code; the code passed
  // in is one of the codes the helper builds them from.
  for (const pay_testing::AnsweredCase& c : pay_testing::answeredCases(app::ErrorCode::paymentUnreachable)) {
    SCOPED_TRACE(c.name);
    ConversationRig rig;
    rig.histories["w1"] = c.history.kind;
    rig.outcomeToGive = app::PaymentOutcome{};
    rig.outcomeToGive.status = app::PaymentStatus::failed;
    rig.outcomeToGive.storedProblems = std::vector<app::ErrorCode>{c.answered};
    auto model = rig.opened();
    ConversationComposer& composer = model->composer();
    // Below the 5,000 sats found, so the composer's own check lets it through in every case and
    // the line must come from the payment's answer.
    composer.setAmount("1000");
    rig.loop->runUntilComplete(composer.pay());
    EXPECT_EQ(composer.statusLine(), c.said);
    EXPECT_TRUE(composer.statusIsError());
  }
}

TEST(KeyConversation, AWalletNotCheckedIsSaidFirstAndNeverShort) {
  const std::string notChecked =
      "This wallet's history is not checked yet, so what it holds is not known (5,000 sats found so far). It can "
      "pay once its history is checked.";
  const std::string notCheckedNothing =
      "This wallet's history is not checked yet, so what it holds is not known. It can pay once its history is "
      "checked.";
  struct Case {
    const char* name;
    WalletHistory history;
    std::int64_t found;
    bool running;
    std::string amount;
    std::exception_ptr failure;
    std::string line;
  };
  const auto shortAnswer =
      std::make_exception_ptr(app::AppError(app::ErrorCode::insufficientFunds, {}, std::string("short")));
  // Shows the order of the checks: first an amount above the coins found in an unchecked wallet,
  // then whether ViruDuz runs, then a real shortfall. So 7,001 from a checked wallet names ViruDuz
  // while it is down and the 7,000 sats only once it runs.
  const Case cases[] = {
      {"not checked, nothing found", WalletHistory::owed, 0, false, "7000", nullptr, notCheckedNothing},
      {"not checked, some found", WalletHistory::checking, 5000, false, "7000", nullptr, notChecked},
      {"not checked, enough found", WalletHistory::owed, 5000, false, "100", nullptr, "ViruDuz is not running yet"},
      {"not checked, answered short", WalletHistory::owed, 5000, true, "100", shortAnswer, notCheckedNothing},
      {"checked and short", WalletHistory::checked, 5000, false, "7001", nullptr, "ViruDuz is not running yet"},
      {"checked and short, ViruDuz running", WalletHistory::checked, 5000, true, "7001", nullptr,
       "Everyday holds 7,000 sats"},
      {"checked, answered short", WalletHistory::checked, 5000, true, "100", shortAnswer,
       "This wallet does not have enough funds for this payment and its fee."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    KeyRig rig;
    // The 2,000 on the way are there in every case, yet with nothing found the line names no
    // figure, so they are not counted as found.
    rig.wallets = {walletOf("w1", "Everyday", c.found, 2000)};
    rig.histories["w1"] = c.history;
    rig.viruDuzRunning = c.running;
    rig.keyFailure = c.failure;
    auto model = rig.openedKey("02abcdef");
    ConversationComposer& composer = model->composer();
    composer.setAmount(c.amount);
    rig.loop->runUntilComplete(composer.pay());
    rig.loop->runUntilIdle();
    EXPECT_EQ(composer.statusLine(), c.line);
    EXPECT_TRUE(composer.statusIsError());
    // The cases with a failure are also the only ones that get past all the checks, so the failure
    // tells whether a payment was attempted.
    EXPECT_EQ(rig.keyPaid.size(), c.failure ? 1u : 0u);
  }
}

// Goes through the key composer's own checks and texts, and shows that it clears and reloads only
// after a success.
TEST(KeyConversation, ComposerChecksAndOutcomes) {
  struct Case {
    const char* name;
    bool running;
    std::string amount;
    Answer answer;
    std::exception_ptr failure;
    std::string line;
    bool error;
    bool paid;
    bool cleared;
  };
  // A refused authentication brings back the hint for this kind of payment. An error with a code
  // gets the sentence of that code, and one without gets the general sentence.
  const Case cases[] = {
      {"ViruDuz not running", false, "100", Answer::passes, nullptr, "ViruDuz is not running yet", true, false, false},
      {"zero before any call", true, "0", Answer::passes, nullptr, "Enter an amount in sats", true, false, false},
      {"authenticator refuses", true, "100", Answer::refuses, nullptr, "Paid over ViruDuz, through the message box",
       false, false, false},
      {"sent", true, "1,000", Answer::passes, nullptr, "Sent 1,000 sats: it is delivered over the message box", false,
       true, true},
      {"own key", true, "100", Answer::passes,
       std::make_exception_ptr(app::ViruDuzFailure("own key", app::ErrorCode::viruDuzOwnKey)),
       "That is your own identity key.", true, true, false},
      {"no code", true, "100", Answer::passes, std::make_exception_ptr(StateError("boom")),
       "The payment could not be completed.", true, true, false},
  };
  for (const Case& c : cases) {
    KeyRig rig;
    rig.viruDuzRunning = c.running;
    rig.lock.auth->answer(c.answer);
    rig.keyFailure = c.failure;
    auto model = rig.openedKey("02abcdef");
    ConversationComposer& composer = model->composer();
    EXPECT_EQ(composer.title(), "Pay this key") << c.name;
    EXPECT_EQ(composer.noteHint(), "Note (only you see it)") << c.name;
    composer.setAmount(c.amount);
    composer.setNote("  ");
    // Each load asks for the key once, so the length of this list counts the loads.
    const std::size_t loadsBefore = rig.askedKeys.size();
    rig.loop->runUntilComplete(composer.pay());
    rig.loop->runUntilIdle();
    EXPECT_EQ(composer.statusLine(), c.line) << c.name;
    EXPECT_EQ(composer.statusIsError(), c.error) << c.name;
    ASSERT_EQ(rig.keyPaid.size(), c.paid ? 1u : 0u) << c.name;
    if (c.paid) {
      EXPECT_EQ(rig.keyPaid[0].key, "02abcdef") << c.name;
      EXPECT_EQ(rig.keyPaid[0].note, std::nullopt) << c.name;
      EXPECT_EQ(rig.lock.auth->promptsShown(), 1u) << c.name;
    }
    EXPECT_EQ(composer.amountText(), c.cleared ? "" : c.amount) << c.name;
    // The rig fires no event here, so a reload can only come from the composer's own success.
    EXPECT_EQ(rig.askedKeys.size() > loadsBefore, c.cleared) << c.name;
    EXPECT_EQ(rig.paneReloads, c.cleared ? 1 : 0) << c.name;
    if (c.failure) {
      // Only the start is compared, because the rest of the line depends on which error was
      // thrown.
      EXPECT_TRUE(rig.console.lines().back().starts_with("[KeyComposer] payment failed: ")) << c.name;
    }
  }
}

}  // namespace conversation_test
}  // namespace qm::ui
