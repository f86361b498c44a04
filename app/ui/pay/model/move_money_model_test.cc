/*
 * Checks the page model on a virtual event loop, with the wallet list, the transfer, the snack
 * queue and the closing of the page supplied by a fixture. A test fills the fixture's fields,
 * opens a model over them, then sets an amount and runs the move. A finished move leaves a record,
 * a notice and a closing answer; a failed one leaves an error text and the filled form. The last
 * two tests also script changes of a wallet's history, and the final one completes the wallet
 * reads by hand to control the order in which they end.
 */
#include "app/ui/pay/model/move_money_model.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/services/amounts.h"
#include "app/ui/pay/model/pay_model_test_support.h"
#include "app/ui/widgets/model/wallet_history_test_support.h"
#include "platform/async/event_loop.h"

namespace qm::ui {
namespace move_money_model_test {

using app::WalletTransferFailure;
using app::WalletTransferResult;
using app::WalletTransferStatus;
using pay_testing::formatsOf;
using pay_testing::LockRig;
using pay_testing::walletOf;

// The callbacks made by deps() capture this fixture and look at its fields when they run, so a
// field changed after a model is opened still counts for that model's next call. The queue is the
// exception: its handle is taken while deps() runs.
class MoveMoneyTest : public ::testing::Test {
 protected:
  MoveMoneyTest() : loop(EventLoop::createVirtual()), queue(SnackQueue::create()) {}

  // Leaves historyChanges empty, so a model made from these alone hears of no change and reads the
  // wallets once. Tests that follow changes replace history, historyChanges and readWallets in the
  // returned value before they build their model.
  MoveMoneyModel::Deps deps() {
    MoveMoneyModel::Deps d;
    d.readWallets = [this] { return makeReadyFuture(wallets); };
    d.move = [this](std::string from, std::string to, std::int64_t amount,
                    std::optional<std::string> note) -> Future<WalletTransferResult> {
      // Recorded before failWith is looked at, so a transfer that fails is in moves too, and an
      // empty moves proves that the model stopped before the transfer. An absent note and an empty
      // one are both recorded as "".
      moves.push_back({from, to, amount, note.value_or("")});
      // A null failWith tests false, which leaves the answer to result. When both are set, the
      // failure wins.
      if (failWith) return makeFailedFuture<WalletTransferResult>(failWith);
      return makeReadyFuture(WalletTransferResult{result});
    };
    d.confirmSend = [this](std::int64_t amount) { return lock.lock->confirmSend(amount); };
    d.snacks = queue->handle();
    d.close = [this](bool answer) { closedWith = answer; };
    d.formats = [] { return formatsOf("en"); };
    // A wallet with no entry gets a default state, which the model treats as checked. Tests
    // therefore list only the wallets whose history is in some other state.
    d.history = [this](const std::string& id) {
      const auto found = histories.find(id);
      return found == histories.end() ? WalletHistoryState() : found->second;
    };
    return d;
  }

  // Runs open() to its end, so the returned model has its wallets and its settled choices.
  // Whatever the first read or the choices depend on has to be in the fixture before this call.
  std::unique_ptr<MoveMoneyModel> opened(std::string source, std::optional<std::string> target = std::nullopt) {
    auto m = std::make_unique<MoveMoneyModel>(std::move(source), std::move(target), deps(), life.ref());
    loop->runUntilComplete(m->open());
    return m;
  }

  // The same language as the formats given to the model, so expected texts can be built from the
  // catalogue and compared whole.
  const l10n::AppLocalizations t{*l10n::catalogueNamed("en")};
  std::unique_ptr<EventLoop> loop;
  Lifetime life;
  LockRig lock;
  std::shared_ptr<SnackQueue> queue;
  // Daily can spend 40,000 and has 500 more on the way, so amounts from 40,001 to 40,500 fall
  // between what it holds now and what it will hold. Watched is the watch-only wallet, able to
  // receive but not to pay.
  std::vector<app::WalletInfo> wallets = {walletOf("a", "Daily", 40'000, 500), walletOf("b", "Savings", 9'000),
                                          walletOf("w", "Watched", 1'000, 0, "watch")};
  struct Move {
    std::string from;
    std::string to;
    std::int64_t amount;
    std::string note;
  };
  std::vector<Move> moves;
  std::map<std::string, WalletHistoryState> histories;
  WalletTransferStatus result = WalletTransferStatus::moved;
  std::exception_ptr failWith;
  // Empty until the model calls close, so a test that expects it to be false is checking that the
  // page was not closed at all, not that it was closed with false.
  std::optional<bool> closedWith;
};

// The blocks share one fixture, and each opens its own model, so a choice made in one does not
// reach the next. The wallet list does carry over, which is why it is put back after the block
// that cuts it to one.
TEST_F(MoveMoneyTest, Choices) {
  {
    SCOPED_TRACE("one wallet only");
    wallets = {walletOf("a", "Daily", 40'000)};
    auto m = opened("a");
    EXPECT_TRUE(m->needsSecondWallet());
  }
  wallets = {walletOf("a", "Daily", 40'000, 500), walletOf("b", "Savings", 9'000),
             walletOf("w", "Watched", 1'000, 0, "watch")};
  {
    SCOPED_TRACE("a target equal to the source");
    // A wallet cannot pay itself, so the given target "a" is dropped for another wallet in the
    // list, here "b", rather than kept or left empty.
    auto m = opened("a", std::string("a"));
    EXPECT_EQ(m->targetId(), "b");
  }
  {
    SCOPED_TRACE("choosing the target as source moves the target");
    auto m = opened("a", std::string("b"));
    // With "a" paying "b", choosing "b" to pay would leave it on both sides. The target moves to
    // "a", which is both the former source and the first other wallet in the list.
    m->chooseSource("b");
    EXPECT_EQ(m->sourceId(), "b");
    EXPECT_EQ(m->targetId(), "a");
  }
  {
    SCOPED_TRACE("watch-only: a target, never a source, no swap");
    auto m = opened("a", std::string("w"));
    EXPECT_EQ(m->targetId(), "w");
    for (const WalletChoiceEntry& entry : m->sourceEntries()) EXPECT_NE(entry.walletId, "w");
    bool offered = false;
    // Gathered over the whole list, so the check does not depend on where the watch-only wallet
    // stands among the entries.
    for (const WalletChoiceEntry& entry : m->targetEntries()) offered = offered || entry.walletId == "w";
    EXPECT_TRUE(offered);
    // A swap would make the watch-only target the payer. Once the target is "b", which can spend,
    // the same source allows the swap.
    EXPECT_FALSE(m->canSwap());
    m->chooseTarget("b");
    EXPECT_TRUE(m->canSwap());
    m->swap();
    EXPECT_EQ(m->sourceId(), "b");
    EXPECT_EQ(m->targetId(), "a");
  }
  {
    SCOPED_TRACE("texts");
    auto m = opened("a", std::string("b"));
    // What it can spend now, then what is on its way to it.
    EXPECT_EQ(m->sourceEntries()[0].text, t.walletWithAmount("\u2068Daily\u2069", "40,000 sats  +500 sats waiting for a block"));
    // The text takes the receiving wallet first and the paying one second. Exchanged arguments
    // would still give a readable sentence, but about the opposite move.
    EXPECT_EQ(m->howText(), t.moveHowExplained("Savings", "Daily"));
    EXPECT_EQ(m->buttonText(), t.moveButton());
    // Zero is an amount that was set, unlike the absent one before it, so this covers the range
    // check and not just the check that something was typed.
    m->setAmount(0);
    EXPECT_FALSE(m->canMove()) << "an amount of 0 keeps the button off";
    m->setAmount(1'500);
    EXPECT_TRUE(m->canMove());
    EXPECT_EQ(m->buttonText(), t.moveButtonAmount("1,500 sats", "Savings"));
  }
}

// A listed wallet none of whose keys is here takes no part, and the page
// says which and why: beside the form, or, when only one wallet is left to
// take part, in the sentence that asks for a second one (a second wallet
// there is, but not one that can pay or be paid here).
TEST_F(MoveMoneyTest, AWalletWithoutItsKeysHereTakesNoPartAndIsNamed) {
  // Takes the wallet by value and hands back the altered one, so a row can wrap walletOf in place.
  auto keyless = [](app::WalletInfo wallet) {
    wallet.keysOnDevice = false;
    return wallet;
  };
  struct Case {
    const char* name;
    std::vector<app::WalletInfo> wallets;
    bool needsSecond;
    std::string needsText;
    std::optional<std::string> leftOut;
  };
  // In the first two rows "s" is listed without its keys; in the last it is not listed at all, so
  // nothing is named as left out. The text of the first row is the request for a second wallet
  // followed by the very sentence leftOutText gives alone.
  const Case cases[] = {
      {"two wallets, one without its keys", {walletOf("a", "Daily", 40'000), keyless(walletOf("s", "Second", 9'000))},
       true,
       "You need a second wallet with its keys on this device to move money between your wallets. Not offered "
       "here, as none of their keys is on this device: \u2068Second\u2069.",
       "Not offered here, as none of their keys is on this device: \u2068Second\u2069."},
      {"three wallets, one without its keys",
       {walletOf("a", "Daily", 40'000), walletOf("b", "Savings", 9'000), keyless(walletOf("s", "Second", 500))},
       false, "", "Not offered here, as none of their keys is on this device: \u2068Second\u2069."},
      {"every wallet with its keys", {walletOf("a", "Daily", 40'000)}, true,
       "You need a second wallet to move money between your wallets.", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wallets = c.wallets;
    // Asks for "s" on both sides, the strongest push towards choosing it. The model has to set
    // aside the ids it was given, both when the wallet is without keys and when the list lacks it.
    auto m = opened("s", std::string("s"));
    EXPECT_EQ(m->needsSecondWallet(), c.needsSecond);
    // Compared only when a second wallet is needed, so the empty text in the row with three
    // wallets is a filler and not an expected value.
    if (c.needsSecond) EXPECT_EQ(m->needsSecondWalletText(), c.needsText);
    EXPECT_EQ(m->leftOutText(), c.leftOut);
    for (const WalletChoiceEntry& entry : m->sourceEntries()) EXPECT_NE(entry.walletId, "s");
    for (const WalletChoiceEntry& entry : m->targetEntries()) EXPECT_NE(entry.walletId, "s");
    // Comparing with a filled optional also passes when nothing is chosen, which is allowed where
    // too few wallets take part.
    EXPECT_NE(m->sourceId(), std::optional<std::string>("s")) << "a wallet without its keys was chosen to pay";
    EXPECT_NE(m->targetId(), std::optional<std::string>("s")) << "a wallet without its keys was chosen to be paid";
  }
}

TEST_F(MoveMoneyTest, ResultsAndFailures) {
  struct Case {
    const char* name;
    std::int64_t amount;
    std::optional<WalletTransferStatus> status;
    std::optional<app::ErrorCode> failure;
    std::string notice;
    std::string error;
  };
  // A row with a status gets that answer from the transfer, and one with a failure code gets that
  // exception. The row with neither asks for 50,000 of the 40,000 Daily can spend and is stopped
  // before the transfer. The first row sits on the boundary: exactly 40,000 goes through, with
  // nothing held back.
  const Case cases[] = {
      {"moved, the whole spendable amount", 40'000, WalletTransferStatus::moved, std::nullopt,
       t.moveMoved("40,000 sats", "Savings"), ""},
      {"retrying", 1'000, WalletTransferStatus::retrying, std::nullopt, t.moveRetrying("Savings", "1,000 sats"), ""},
      {"awaiting a header", 1'000, WalletTransferStatus::awaitingHeader, std::nullopt,
       t.moveAwaitingHeader("Savings", "1,000 sats"), ""},
      {"more than the source holds", 50'000, std::nullopt, std::nullopt, "", t.moveNotEnough("Daily")},
      {"same wallet", 10, std::nullopt, app::ErrorCode::transferSameWallet, "", t.errorTransferSameWallet()},
      {"no amount", 10, std::nullopt, app::ErrorCode::amountMissing, "", t.errorAmountMissing()},
      {"receiver failed", 10, std::nullopt, app::ErrorCode::transferReceiverFailed, "",
       t.errorTransferReceiverFailed()},
      {"cannot build", 10, std::nullopt, app::ErrorCode::paymentCannotBuild, "", t.errorPaymentCannotBuild()},
      {"no answer", 10, std::nullopt, app::ErrorCode::transferNoAnswer, "", t.errorTransferNoAnswer()},
      {"refused", 10, std::nullopt, app::ErrorCode::transferRefused, "", t.errorTransferRefused()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The rows share the fixture, so what the one before left is cleared: an old record would
    // break the count of one, and an old closing answer of true would make a failed row look
    // closed.
    moves.clear();
    closedWith.reset();
    // Replaced before opened(), because the model's handle comes from the queue in place at that
    // time. With a later replacement the notice would go to the old queue and current() would find
    // none.
    queue = SnackQueue::create();
    // Set to null in rows without a failure, which also clears the exception of the row before.
    // The message "failed" is expected nowhere: the text shown is chosen by the code.
    failWith = c.failure ? std::make_exception_ptr(WalletTransferFailure("failed", *c.failure)) : nullptr;
    if (c.status) result = *c.status;
    auto m = opened("a", std::string("b"));
    m->setAmount(c.amount);
    m->setNote("rent");
    loop->runUntilComplete(m->moveMoney());
    if (!c.notice.empty()) {
      ASSERT_EQ(moves.size(), 1u);
      EXPECT_EQ(moves[0].note, "rent");
      ASSERT_NE(queue->current(), nullptr);
      EXPECT_EQ(queue->current()->text, c.notice);
      EXPECT_EQ(closedWith, true);
    } else {
      // The failed rows also check that the moving state has ended and that the amount is still
      // there, so the user can try again without typing it anew.
      EXPECT_EQ(m->errorText(), c.error);
      EXPECT_FALSE(closedWith);
      EXPECT_FALSE(m->moving());
      EXPECT_EQ(m->amount(), c.amount) << "the form stays filled";
    }
  }
}

// A shortfall the transfer answers of a source whose history is not checked
// is no shortfall either.
TEST_F(MoveMoneyTest, AShortfallAnsweredOfASourceNotCheckedIsSaidNotChecked) {
  for (const pay_testing::AnsweredCase& c : pay_testing::answeredCases(app::ErrorCode::transferRefused)) {
    SCOPED_TRACE(c.name);
    // Assigning the whole map drops the state of the previous row, so only "a" has a scripted
    // history.
    histories = {{"a", c.history}};
    failWith = std::make_exception_ptr(WalletTransferFailure("failed", c.answered));
    auto m = opened("a", std::string("b"));
    // Well within the 40,000 Daily can spend, so the model's own check lets it pass and the text
    // under test comes from the failure the transfer answers.
    m->setAmount(1'000);
    loop->runUntilComplete(m->moveMoney());
    EXPECT_EQ(m->errorText(), c.said);
    EXPECT_FALSE(m->moving());
  }
  histories.clear();
  failWith = nullptr;
}

TEST_F(MoveMoneyTest, AmountCoveredOnTheWayAndRefusedAuthentication) {
  auto m = opened("a", std::string("b"));
  // Above the 40,000 that can be spent but below the 40,500 that includes the coins on the way.
  // The error must differ from a plain shortfall, as waiting would cover the amount.
  m->setAmount(40'200);
  loop->runUntilComplete(m->moveMoney());
  ASSERT_TRUE(m->errorText());
  EXPECT_NE(*m->errorText(), t.moveNotEnough("Daily"));
  EXPECT_TRUE(moves.empty());
  // From here the authentication is refused. That is no error to show: the transfer is not
  // reached, the earlier error is gone and the button stays on.
  lock.auth->answer(qm::testing::ScriptedDeviceAuthenticator::Answer::refuses);
  m->setAmount(100);
  loop->runUntilComplete(m->moveMoney());
  EXPECT_TRUE(moves.empty());
  EXPECT_FALSE(m->errorText());
  EXPECT_TRUE(m->canMove());
}

// A wallet whose history is not checked is offered on both sides with its
// balance said to be not known, never a figure; moving from it is not
// refused for that: the coins it has found decide, and more than they hold
// is no shortfall but said to wait for the history, with the coins found so
// far and no amount on the way; a checked source keeps its shortfall.
TEST_F(MoveMoneyTest, AWalletNotCheckedIsOfferedWithItsBalanceNotKnown) {
  struct Case {
    const char* name;
    std::optional<WalletHistory> source;
    std::optional<WalletHistory> target;
    std::string sourceEntry;
    std::string targetEntry;
    bool sourceKnown;
  };
  const std::string daily = t.walletWithAmount("\u2068Daily\u2069", "40,000 sats  +500 sats waiting for a block");
  // An absent history means checked. The target's state leaves sourceBalanceKnown alone, as the
  // last row shows: Savings is being checked while Daily's figure still counts as known.
  const Case cases[] = {
      {"both checked", std::nullopt, std::nullopt, daily, t.walletWithAmount("\u2068Savings\u2069", "9,000 sats"), true},
      {"the source owed", WalletHistory::owed, std::nullopt, t.walletWithAmount("\u2068Daily\u2069", "Not checked yet"),
       t.walletWithAmount("\u2068Savings\u2069", "9,000 sats"), false},
      {"the target being checked", std::nullopt, WalletHistory::checking, daily,
       t.walletWithAmount("\u2068Savings\u2069", "Checking…"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    histories.clear();
    if (c.source) histories["a"] = WalletHistoryState(*c.source);
    if (c.target) histories["b"] = WalletHistoryState(*c.target);
    auto m = opened("a", std::string("b"));
    ASSERT_FALSE(m->sourceEntries().empty());
    EXPECT_EQ(m->sourceEntries()[0].text, c.sourceEntry);
    // The source is left out of the To entries, so index 0 is Savings here although it is second
    // in the wallet list.
    EXPECT_EQ(m->targetEntries()[0].text, c.targetEntry);
    EXPECT_EQ(m->sourceBalanceKnown(), c.sourceKnown);
  }
  struct Above {
    const char* name;
    std::optional<WalletHistory> source;
    std::int64_t amount;
    std::string error;
  };
  // The 40,200 row would be told of coins on the way if the source were checked. With the history
  // owed, it gets the same text as 50,000, naming the 40,000 found and leaving the 500 out.
  const Above above[] = {
      {"checked, more than it holds", std::nullopt, 50'000, t.moveNotEnough("Daily")},
      {"owed, within what is on the way", WalletHistory::owed, 40'200, t.payHistoryNotCheckedFound("40,000 sats")},
      {"owed, more than it holds", WalletHistory::owed, 50'000, t.payHistoryNotCheckedFound("40,000 sats")},
      {"being checked", WalletHistory::checking, 50'000, t.payHistoryNotCheckedFound("40,000 sats")},
  };
  for (const Above& c : above) {
    SCOPED_TRACE(c.name);
    histories.clear();
    if (c.source) histories["a"] = WalletHistoryState(*c.source);
    auto m = opened("a", std::string("b"));
    m->setAmount(c.amount);
    loop->runUntilComplete(m->moveMoney());
    EXPECT_EQ(m->errorText(), c.error);
    EXPECT_TRUE(moves.empty());
  }
  // 100 is covered by the coins already found, so the unchecked history does not matter and the
  // move goes through to the closing of the page.
  histories = {{"a", WalletHistoryState(WalletHistory::owed)}};
  auto m = opened("a", std::string("b"));
  m->setAmount(100);
  loop->runUntilComplete(m->moveMoney());
  ASSERT_EQ(moves.size(), 1u) << "a move from an owed wallet is not refused for it";
  EXPECT_EQ(closedWith, true);
}

// The choices follow each change of a wallet's history while the page is
// open: a history checked has the wallets read again and shows the figure
// read then (never the one found while it was owed, not even before the
// read ends); one owed again, or being checked, says so at once. What was
// chosen and typed stays.
TEST_F(MoveMoneyTest, TheChoicesFollowEachChangeOfAWalletsHistory) {
  const WalletHistoryState owed(WalletHistory::owed);
  const WalletHistoryState checking(WalletHistory::checking);
  const WalletHistoryState checked(WalletHistory::checked);
  const WalletHistoryState backingOff =
      testing::ScriptedHistories::backingOff(loop->wallNow() + Duration::seconds(120));
  struct Case {
    const char* name;
    WalletHistoryState before;
    WalletHistoryState after;
    std::string entryBefore;
    std::string entryAfter;
    bool knownAfter;
  };
  // The wallets are first read with Daily at 0, so a row that starts checked shows this figure,
  // while one that starts owed or being checked must hide it.
  const std::string figureFound = t.walletWithAmount("\u2068Daily\u2069", "0 sats");
  const Case cases[] = {
      {"owed, then checked", owed, checked, t.walletWithAmount("\u2068Daily\u2069", "Not checked yet"),
       t.walletWithAmount("\u2068Daily\u2069", "40,000 sats"), true},
      {"checking, then checked", checking, checked, t.walletWithAmount("\u2068Daily\u2069", "Checking…"),
       t.walletWithAmount("\u2068Daily\u2069", "40,000 sats"), true},
      {"checked, then owed with a back-off", checked, backingOff, figureFound,
       t.walletWithAmount("\u2068Daily\u2069", "Not checked yet"), false},
      {"checked, then checking", checked, checking, figureFound, t.walletWithAmount("\u2068Daily\u2069", "Checking…"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the model, so it is destroyed after it and outlives the model's use of its
    // reader and changes. Each row starts with its own, free of the states set by the row before.
    testing::ScriptedHistories scripted;
    scripted.put("a", c.before);
    wallets = {walletOf("a", "Daily", 0), walletOf("b", "Savings", 9'000)};
    MoveMoneyModel::Deps d = deps();
    d.history = scripted.reader();
    d.historyChanges = scripted.changes();
    int reads = 0;
    d.readWallets = [this, &reads] {
      ++reads;
      return makeReadyFuture(wallets);
    };
    MoveMoneyModel m("a", std::string("b"), std::move(d), life.ref());
    loop->runUntilComplete(m.open());
    // An odd amount, set before the change, shows whether the second read resets the form.
    m.setAmount(1'234);
    ASSERT_EQ(m.sourceEntries().size(), 2u);
    EXPECT_EQ(m.sourceEntries()[0].text, c.entryBefore);
    EXPECT_EQ(m.targetEntries()[0].text, t.walletWithAmount("\u2068Savings\u2069", "9,000 sats"));

    // The import brings the history in: the stored figure is the wallet's.
    wallets[0].availableSats = 40'000;
    // Comes after the stored figure is raised to 40,000, so the read it sets off finds the new
    // balance.
    scripted.set("a", c.after);
    // The loop has not run since the change, so the second read has not been taken in. The entry
    // keeps its old text and the balance stays unknown, though the history already says checked;
    // otherwise the stale 0 would be shown as Daily's balance.
    if (c.knownAfter) {
      EXPECT_EQ(m.sourceEntries()[0].text, c.entryBefore) << "the figure found so far is no figure of the wallet";
      EXPECT_FALSE(m.sourceBalanceKnown());
    }
    loop->runUntilIdle();
    EXPECT_EQ(m.sourceEntries()[0].text, c.entryAfter);
    EXPECT_EQ(m.sourceBalanceKnown(), c.knownAfter);
    // The count includes the read made by open(), so 2 means one more for the change, and 1 means
    // that the new state was shown from the wallets already held.
    EXPECT_EQ(reads, c.knownAfter ? 2 : 1) << "read again only for a history checked";
    EXPECT_EQ(m.sourceId(), std::optional<std::string>("a"));
    EXPECT_EQ(m.targetId(), std::optional<std::string>("b"));
    EXPECT_EQ(m.amount(), std::optional<std::int64_t>(1'234));
  }
}

// A history checked while the first read of the wallets is under way: that
// read may hold the figure found before, so the read after the change is the
// one shown; and once the page is gone nothing is read again.
TEST_F(MoveMoneyTest, AHistoryCheckedDuringTheFirstReadIsShownByTheReadAfterIt) {
  testing::ScriptedHistories scripted;
  scripted.put("a", WalletHistoryState(WalletHistory::owed));
  // One completer for each read, in the order the reads start: index 0 belongs to open() and index
  // 1 to the change that follows.
  std::vector<Completer<std::vector<app::WalletInfo>>> reads;
  MoveMoneyModel::Deps d = deps();
  d.history = scripted.reader();
  d.historyChanges = scripted.changes();
  d.readWallets = [&reads] {
    reads.emplace_back();
    return reads.back().future();
  };
  // A lifetime of its own, so the page can end while the model object still exists, which the last
  // steps rely on.
  auto page = std::make_unique<Lifetime>();
  auto m = std::make_unique<MoveMoneyModel>("a", std::string("b"), std::move(d), page->ref());
  Future<void> opening = m->open();
  // Holds before the loop has run, so open() starts its read at once and the change below falls
  // while that read is under way.
  ASSERT_EQ(reads.size(), 1u);
  scripted.set("a", WalletHistoryState(WalletHistory::checked));
  loop->runUntilIdle();
  ASSERT_EQ(reads.size(), 2u);
  reads[1].complete(std::vector<app::WalletInfo>{walletOf("a", "Daily", 40'000), walletOf("b", "Savings", 9'000)});
  loop->runUntilIdle();
  // The older read ends last, with Daily at 0. Were it taken in, it would replace the 40,000 shown
  // by the newer one. The opening future still has to complete, although its own read is dropped.
  reads[0].complete(std::vector<app::WalletInfo>{walletOf("a", "Daily", 0), walletOf("b", "Savings", 9'000)});
  loop->runUntilComplete(opening);
  ASSERT_TRUE(m->loaded());
  EXPECT_EQ(m->sourceEntries()[0].text, t.walletWithAmount("\u2068Daily\u2069", "40,000 sats"));

  page->end();
  // Goes back to owed first, because it is the change to checked that sets off a read. The count
  // staying at 2 then shows that the ended page ignored it.
  scripted.set("a", WalletHistoryState(WalletHistory::owed));
  scripted.set("a", WalletHistoryState(WalletHistory::checked));
  loop->runUntilIdle();
  EXPECT_EQ(reads.size(), 2u) << "read after the page went";
  m.reset();
  // A change after the model is destroyed must not call into it. There is no value to compare
  // here; getting through the loop run is the check.
  scripted.set("a", WalletHistoryState(WalletHistory::owed));
  loop->runUntilIdle();
}

}  // namespace move_money_model_test
}  // namespace qm::ui
