/*
 * Drives a LockCoinsModel through its public methods on a virtual event loop, with dependencies
 * that read from or record into the fixture's fields. A test sets those fields, opens a model and
 * submits. The lock then stays pending on a Completer the fixture holds, so a test can look at the
 * model before the wallet has answered, complete the answer and run the submission to its end. The
 * outcome is read from the recorded locks, dialogs, errors, closing answer and the snack queue.
 */
#include "app/ui/wallet/model/lock_coins_model.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/models/app_error.h"
#include "app/services/wallet_service_failure.h"
#include "app/ui/wallet/model/screen_messages.h"
#include "app/ui/wallet/model/wallet_model_test_support.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::ui {
namespace {

using app::worker::CoinsLockedEvent;
using app::worker::CoinsLockedEventKeys;

// GoogleTest builds a new fixture for each TEST_F, but the table-driven tests run their cases
// inside one, so they clear the recorded values they check between cases.
class LockCoinsTest : public ::testing::Test {
 protected:
  LockCoinsTest() : loop(EventLoop::createVirtual()), queue(SnackQueue::create()) {}

  // Call this after the fields are set: history, spendable and onTheWay are copied here, while
  // tip, tipFails, confirmAnswer and amountValid are read when their lambda runs. The lambdas hold
  // this, so the model must not use them once the fixture is gone.
  LockCoinsModel::Deps deps() {
    LockCoinsModel::Deps d;
    d.chainTipHeight = [this]() -> Future<std::optional<std::int64_t>> {
      // A failed read is a different case from a read that finds no height: the first leaves the
      // height line at reading, the second gives noChainHeight.
      if (tipFails) return makeFailedFuture<std::optional<std::int64_t>>(std::make_exception_ptr(StateError("db")));
      return makeReadyFuture(tip);
    };
    d.onLock = [this](std::int64_t sats, std::int64_t height) -> Future<std::shared_ptr<const CoinsLockedEvent>> {
      locks.emplace_back(sats, height);
      // A fresh Completer for each call keeps one case's answer from the next. A test must let the
      // loop reach this line before it completes locking, or it would complete the one replaced
      // here.
      locking = Completer<std::shared_ptr<const CoinsLockedEvent>>();
      return locking.future();
    };
    d.confirm = [this](ReclaimConfirmation dialog) {
      dialogs.push_back(dialog);
      return makeReadyFuture(confirmAnswer);
    };
    d.amountValid = [this] { return amountValid; };
    d.history = history;
    d.spendable = spendable;
    d.onTheWay = onTheWay;
    d.close = [this](bool answer) { closedWith = answer; };
    d.snacks = queue->handle();
    d.showError = [this](const SnackHandle& snacks, const std::exception_ptr& error, const std::string& lead) {
      // With no reason given the recorded text ends in the colon and space. The queue gets the
      // lead alone, and the code is kept apart so a test can check it whatever the text says.
      errors.push_back(lead + ": " + qm::errorText(error));
      codes.push_back(app::AppError::of(error).code());
      snacks.show(plainSnack(lead));
    };
    d.formats = [] { return testing::formatsOf("en"); };
    return d;
  }

  // Runs open() to its end, so the height read has finished or failed before a test touches the
  // model.
  std::unique_ptr<LockCoinsModel> opened() {
    auto m = std::make_unique<LockCoinsModel>("Savings", deps(), life.ref());
    loop->runUntilComplete(m->open());
    return m;
  }

  static std::shared_ptr<const CoinsLockedEvent> answer(bool success, std::optional<std::string> error = std::nullopt,
                                                        std::optional<app::ErrorCode> code = std::nullopt) {
    CoinsLockedEventKeys keys;
    keys.success = success;
    keys.error = std::move(error);
    keys.errorCode = code;
    return std::make_shared<CoinsLockedEvent>(std::move(keys));
  }

  // Members are destroyed in reverse order, so the loop outlives the queue and the Completer
  // below.
  std::unique_ptr<EventLoop> loop;
  Lifetime life;
  std::shared_ptr<SnackQueue> queue;
  // With the model's starting text of 144 blocks this gives the lock height 800,144 that the
  // submission test expects.
  std::optional<std::int64_t> tip = 800'000;
  bool tipFails = false;
  bool confirmAnswer = true;
  bool amountValid = true;
  app::WalletHistoryState history;
  BigInt spendable = BigInt(1'000'000);
  BigInt onTheWay;
  std::vector<std::pair<std::int64_t, std::int64_t>> locks;
  Completer<std::shared_ptr<const CoinsLockedEvent>> locking;
  std::vector<ReclaimConfirmation> dialogs;
  std::vector<std::string> errors;
  std::vector<app::ErrorCode> codes;
  // None means close was never called, which is not the same as closing with false.
  std::optional<bool> closedWith;
};

TEST_F(LockCoinsTest, TheBlocksFieldAndTheHeightLine) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> tip;
    bool tipFails;
    std::string blocks;
    LockHeightLine line;
    std::optional<std::int64_t> lockHeight;
    // Empty means the sentence is not checked for this case, not that it should be empty.
    std::string heightText;
  };
  // The first case takes 144 blocks as 24 hours, ten minutes a block. From height 800,000 a count
  // of 499,199,999 gives 499,999,999, the last lock height below the threshold; one block more
  // reaches 500,000,000 and reads as no count. From height 0, nine digits can still pass the
  // threshold.
  const std::vector<Case> cases = {
      {"144 blocks is a day", 800'000, false, "144", LockHeightLine::unlocksAt, 800'144,
       "Unlocks at block 800,144, in about " + testing::formatsOf("en").span(Duration::hours(24)) + "."},
      {"spaces around the number", 800'000, false, "  6 ", LockHeightLine::unlocksAt, 800'006, ""},
      {"0", 800'000, false, "0", LockHeightLine::nothing, std::nullopt, ""},
      {"empty", 800'000, false, "", LockHeightLine::nothing, std::nullopt, ""},
      {"letters", 800'000, false, "12a", LockHeightLine::nothing, std::nullopt, ""},
      {"a lock height below the time threshold", 800'000, false, "499199999", LockHeightLine::unlocksAt,
       499'999'999, ""},
      {"a lock height reaching the time threshold", 800'000, false, "499200000", LockHeightLine::nothing,
       std::nullopt, ""},
      {"nine digits from height 0", 0, false, "999999999", LockHeightLine::nothing, std::nullopt, ""},
      {"no chain height", std::nullopt, false, "144", LockHeightLine::noChainHeight, std::nullopt,
       "The wallet does not know the chain height yet. Try again when it is in sync."},
      {"the height read failing", 800'000, true, "144", LockHeightLine::reading, std::nullopt, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tip = c.tip;
    tipFails = c.tipFails;
    // Opened after tip and tipFails are set, since the height is read in open() and not again.
    auto m = opened();
    m->setBlocksText(c.blocks);
    // With an amount set and nothing running, canLock() comes down to whether there is a lock
    // height.
    m->setSats(10'000);
    EXPECT_EQ(m->heightLine(), c.line);
    EXPECT_EQ(m->lockHeight(), c.lockHeight);
    EXPECT_EQ(m->canLock(), c.lockHeight.has_value());
    if (!c.heightText.empty()) {
      EXPECT_EQ(m->heightText(), c.heightText);
    }
    // The error is compared with blockCount(), not lockHeight(), so a missing chain height does
    // not by itself demand a message about the field.
    const bool countReads = m->blockCount().has_value();
    EXPECT_EQ(m->blocksError().has_value(), !countReads);
    if (!countReads) {
      EXPECT_EQ(*m->blocksError(), "Enter a whole number of blocks, 1 or more.");
    }
  }
}

TEST_F(LockCoinsTest, TheFieldTakesAtMostNineDigits) {
  auto m = opened();
  m->setBlocksText("123456789");
  m->setBlocksText("1234567890");
  EXPECT_EQ(m->blocksText(), "123456789");
}

TEST_F(LockCoinsTest, Submitting) {
  struct Case {
    const char* name;
    bool amountValid;
    bool confirm;
    std::optional<std::shared_ptr<const CoinsLockedEvent>> answer;  // none: the lock throws
    // Whether onLock is expected to be called, not whether the coins got locked: it is true for
    // the refused and throwing cases too.
    bool locked;
    std::optional<bool> closedWith;
    std::string snack;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"success", true, true, answer(true), true, true, "0.00012345 BSV is locked until block 800,144.", ""},
      {"cancelled", true, false, answer(true), false, std::nullopt, "", ""},
      {"the amount field refuses", false, true, answer(true), false, std::nullopt, "", ""},
      {"refused by the wallet", true, true, answer(false, "Insufficient funds", app::ErrorCode::walletNoAnswer), true,
       std::nullopt, "The coins were not locked", "The coins were not locked: Insufficient funds"},
      {"refused without a reason", true, true, answer(false), true, std::nullopt, "The coins were not locked",
       "The coins were not locked: "},
      {"the lock throws", true, true, std::nullopt, true, std::nullopt, "The coins were not locked",
       "The coins were not locked: The wallet did not answer the lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // What the case before left behind is removed first; a leftover snack would be read as this
    // case's.
    locks.clear();
    dialogs.clear();
    errors.clear();
    closedWith.reset();
    while (queue->current()) queue->dismiss();
    amountValid = c.amountValid;
    confirmAnswer = c.confirm;
    auto m = opened();
    m->setSats(12'345);
    Future<void> submitting = m->submit();
    // Stops with the lock asked for and no answer yet, the moment at which busy() can be seen to
    // hold.
    loop->runUntilIdle();
    EXPECT_EQ(locks.size(), c.locked ? 1u : 0u);
    if (c.locked) {
      EXPECT_TRUE(m->busy());
      EXPECT_FALSE(m->canLock());
      // 144 blocks on top of 800,000, the same height and amount that the dialog's title names
      // below.
      EXPECT_EQ(locks[0], (std::pair<std::int64_t, std::int64_t>{12'345, 800'144}));
      ASSERT_EQ(dialogs.size(), 1u);
      EXPECT_EQ(dialogs[0].title, "Lock 0.00012345 BSV until block 800,144?");
      if (c.answer) {
        locking.complete(*c.answer);
      } else {
        locking.completeError(app::WalletServiceFailure("The wallet did not answer the lock", app::ErrorCode::walletNoAnswer));
      }
    }
    loop->runUntilComplete(submitting);
    EXPECT_EQ(closedWith, c.closedWith);
    EXPECT_EQ(queue->current() ? queue->current()->text : "", c.snack);
    EXPECT_EQ(errors.empty() ? "" : errors[0], c.error);
    // A failure leaves the fields as typed and the screen usable again.
    if (!c.closedWith) {
      EXPECT_FALSE(m->busy());
      EXPECT_EQ(m->blocksText(), "144");
      EXPECT_EQ(m->sats(), 12'345);
    }
  }
}

// The amount is judged against the wallet's coins before anything is asked:
// of a history not checked, more than the coins found is said in the pay
// screens' words before the screen's other checks, never as a shortfall; a
// shortfall the wallet answers of such a history is said the same way.
TEST_F(LockCoinsTest, AnAmountIsJudgedAgainstTheCoinsFirst) {
  const l10n::AppLocalizations en(testing::formatsOf("en").words());
  struct Case {
    const char* name;
    app::WalletHistoryState history;
    std::int64_t spendable;
    std::string blocks;
    std::string snack;  // empty: the lock is asked for
  };
  // 12,345 sats are asked for, so 1,200 falls short and 20,000 covers it. An unchecked history
  // does not block a lock by itself: with 20,000 found the confirmation is shown and the lock goes
  // out.
  const Case cases[] = {
      {"not checked, nothing found", app::WalletHistory::owed, 0, "144", en.payHistoryNotChecked()},
      {"not checked, some found", app::WalletHistory::checking, 1'200, "144", en.payHistoryNotCheckedFound("1,200 sats")},
      {"not checked, blocks wrong too", app::WalletHistory::queued, 1'200, "x",
       en.payHistoryNotCheckedFound("1,200 sats")},
      {"not checked, enough found", app::WalletHistory::owed, 20'000, "144", ""},
      {"checked and short", app::WalletHistoryState(), 1'200, "144", en.amountFieldTooMuch()},
      {"checked and enough", app::WalletHistoryState(), 20'000, "144", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    locks.clear();
    dialogs.clear();
    while (queue->current()) queue->dismiss();
    // deps() copies both values, so they have to be set before opened().
    history = c.history;
    spendable = BigInt(c.spendable);
    auto m = opened();
    m->setBlocksText(c.blocks);
    m->setSats(12'345);
    Future<void> submitting = m->submit();
    loop->runUntilIdle();
    EXPECT_EQ(queue->current() ? queue->current()->text : "", c.snack);
    EXPECT_EQ(dialogs.size(), c.snack.empty() ? 1u : 0u);
    EXPECT_EQ(locks.size(), c.snack.empty() ? 1u : 0u);
    // Only a case that reached onLock has an answer pending, and submit() cannot finish until it
    // is given.
    if (!locks.empty()) locking.complete(answer(true));
    loop->runUntilComplete(submitting);
  }

  // Here 20,000 sats cover the amount, so the check before the confirmation passes and the
  // wallet's own refusal is what gets reported. said is the code that reaches showError.
  struct Answered {
    const char* name;
    app::WalletHistoryState history;
    app::ErrorCode answered;
    app::ErrorCode said;
  };
  // Only insufficientFunds under an unchecked history is turned into historyNotChecked; the other
  // two codes come through unchanged.
  const Answered answers[] = {
      {"not checked", app::WalletHistory::owed, app::ErrorCode::insufficientFunds, app::ErrorCode::historyNotChecked},
      {"checked", app::WalletHistoryState(), app::ErrorCode::insufficientFunds, app::ErrorCode::insufficientFunds},
      {"not checked, another failure", app::WalletHistory::owed, app::ErrorCode::walletNoAnswer,
       app::ErrorCode::walletNoAnswer},
  };
  for (const Answered& c : answers) {
    SCOPED_TRACE(c.name);
    codes.clear();
    history = c.history;
    spendable = BigInt(20'000);
    auto m = opened();
    m->setSats(12'345);
    Future<void> submitting = m->submit();
    loop->runUntilIdle();
    locking.complete(answer(false, "Insufficient funds", c.answered));
    loop->runUntilComplete(submitting);
    EXPECT_EQ(codes, std::vector<app::ErrorCode>{c.said});
  }
}

TEST_F(LockCoinsTest, AnAnswerAfterTheScreenClosedChangesNothing) {
  // A Lifetime apart from the fixture's lets the test end the screen's life while the model object
  // itself stays valid.
  auto screenLife = std::make_unique<Lifetime>();
  LockCoinsModel m("Savings", deps(), screenLife->ref());
  loop->runUntilComplete(m.open());
  m.setSats(5'000);
  Future<void> submitting = m.submit();
  loop->runUntilIdle();
  // Ends the life between the request and its answer. The answer is a success, which on a living
  // screen closes it with true and shows a snack.
  screenLife.reset();
  locking.complete(answer(true));
  loop->runUntilComplete(submitting);
  // Checks that the optional is empty, so close was not called at all.
  EXPECT_FALSE(closedWith);
  EXPECT_EQ(queue->current(), nullptr);
}

}  // namespace
}  // namespace qm::ui
