#pragma once

// The one judge of an amount against a wallet's coins, for every place that
// asks whether a wallet can pay an amount: the pay screens and the amount
// field, locking coins, the agent's recipient check, its pay and the
// owner's send of its drafts, and the services that need coins to act.
//
// It reads `balanceKnown` first. Of a wallet whose history is checked, the
// coins it can spend now are what it has: an amount above them waits for
// the coins on the way (when they would cover it) or is more than the
// wallet holds. Of a wallet whose history is not checked, the coins are
// only those found so far: an amount within them can be paid from them, and
// one above them is no shortfall but unknown (`historyNotChecked`), and the
// coins on the way are no figure to judge by. A wallet's own answer that
// its coins are short (`insufficientFunds`) is judged the same way: of a
// history not checked it says only that what was found is short.
//
// Plain functions; never throw.

#include <exception>
#include <vector>

#include "app/models/error_code.h"
#include "app/services/wallet_history_state.h"
#include "platform/value/bigint.h"

namespace qm::app {

enum class AmountVerdict {
  // The coins the wallet can spend now pay it.
  covered,
  // History checked: above what it can spend now, within that and the coins
  // on the way (spendable after the next block).
  onTheWay,
  // History checked: more than it holds, the coins on the way included.
  tooMuch,
  // History not checked: more than the coins it has found so far that it
  // can spend now; what it holds is not known.
  historyNotChecked,
};

// The verdict with the figures it was reached on, for the sentences that
// name them.
struct AmountJudgement {
  AmountVerdict verdict = AmountVerdict::covered;
  BigInt amount;
  // What the wallet can spend now (found so far, while not checked).
  BigInt spendable;
  // What is on the way; 0 while not checked.
  BigInt onTheWay;

  bool covered() const { return verdict == AmountVerdict::covered; }
};

// The judgement of paying `amount` from a wallet in `history` that can
// spend `spendable` now, with `onTheWay` coming after the next block.
AmountJudgement judgeAmount(const WalletHistoryState& history, const BigInt& amount, const BigInt& spendable,
                            const BigInt& onTheWay = BigInt());
// The same for a place handed `balanceKnown` of the history alone.
AmountJudgement judgeAmount(bool balanceKnown, const BigInt& amount, const BigInt& spendable,
                            const BigInt& onTheWay = BigInt());

// A code a payment from the wallet was answered with, as it may be said:
// `insufficientFunds` of a wallet whose balance is not known is
// `historyNotChecked`; every other code is itself.
ErrorCode judgedAnswer(const WalletHistoryState& history, ErrorCode answered);
// `judgedAnswer` of each code, in order.
std::vector<ErrorCode> judgedAnswers(const WalletHistoryState& history, std::vector<ErrorCode> answered);
// A failure thrown by a payment from the wallet: one whose code
// `judgedAnswer` changes comes back as an AppError of the new code with the
// same detail; any other (a null one included) as it is.
std::exception_ptr judgedFailure(const WalletHistoryState& history, const std::exception_ptr& failure);

}  // namespace qm::app
