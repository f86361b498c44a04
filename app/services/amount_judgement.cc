/*
 * Applies one rule, whether the balance is known, both to an amount and to a code or failure a
 * payment already came back with. The history overload of judgeAmount only reduces the history to
 * that yes or no.
 */
#include "app/services/amount_judgement.h"

#include <utility>

#include "app/models/app_error.h"

namespace qm::app {

AmountJudgement judgeAmount(const WalletHistoryState& history, const BigInt& amount, const BigInt& spendable,
                            const BigInt& onTheWay) {
  return judgeAmount(balanceKnown(history), amount, spendable, onTheWay);
}

AmountJudgement judgeAmount(bool known, const BigInt& amount, const BigInt& spendable, const BigInt& onTheWay) {
  AmountJudgement judged;
  judged.amount = amount;
  judged.spendable = spendable;
  if (!known) {
    // Only what was found: what waits for a block says nothing more of it.
    judged.verdict = amount > spendable ? AmountVerdict::historyNotChecked : AmountVerdict::covered;
    return judged;
  }
  // Set only past the early return, so an unchecked history keeps the default 0.
  judged.onTheWay = onTheWay;
  if (amount <= spendable) {
    judged.verdict = AmountVerdict::covered;
  } else if (amount <= spendable + onTheWay) {
    judged.verdict = AmountVerdict::onTheWay;
  } else {
    judged.verdict = AmountVerdict::tooMuch;
  }
  return judged;
}

ErrorCode judgedAnswer(const WalletHistoryState& history, ErrorCode answered) {
  if (answered == ErrorCode::insufficientFunds && !balanceKnown(history)) return ErrorCode::historyNotChecked;
  return answered;
}

std::vector<ErrorCode> judgedAnswers(const WalletHistoryState& history, std::vector<ErrorCode> answered) {
  for (ErrorCode& code : answered) code = judgedAnswer(history, code);
  return answered;
}

std::exception_ptr judgedFailure(const WalletHistoryState& history, const std::exception_ptr& failure) {
  if (!failure) return failure;
  const AppError error = AppError::of(failure);
  const ErrorCode judged = judgedAnswer(history, error.code());
  // An unchanged code hands back the same exception pointer, so the original type survives for the
  // caller.
  if (judged == error.code()) return failure;
  return std::make_exception_ptr(AppError(judged, {}, error.detail()));
}

}  // namespace qm::app
