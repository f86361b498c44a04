/*
 * Turns what is known of a payment attempt (status, stage, error text, code) into the problems to
 * show and into yes-or-no answers. `problems()` is the base: stored problems win, and otherwise a
 * failed outcome has its problem worked out by `PaymentProblems::online`. The questions about
 * arrival and about the payee's ways search that list, while the one about paying another way
 * looks at status and stage alone.
 */
#include "app/services/payment_outcome.h"

#include <algorithm>

#include "app/models/error_classifier.h"

namespace qm::app {
namespace {

bool holds(const std::vector<ErrorCode>& codes, ErrorCode code) {
  return std::find(codes.begin(), codes.end(), code) != codes.end();
}

// Lets through just the codes listed; a code newly added to `ErrorCode` shows as offlineFailed
// until it gets a case here.
ErrorCode offlineOf(ErrorCode code) {
  switch (code) {
    case ErrorCode::insufficientFunds:
    case ErrorCode::paymentPayeeOnMainnet:
    case ErrorCode::paymentPayeeOnTestnet:
    case ErrorCode::offlineNotEnabled:
    case ErrorCode::offlineUnavailable:
    case ErrorCode::walletNotSelected:
    case ErrorCode::offlineBadKey:
    case ErrorCode::keychainLocked:
    case ErrorCode::keychainUnreadable:
      return code;
    default:
      return ErrorCode::offlineFailed;
  }
}

}  // namespace

std::vector<ErrorCode> PaymentOutcome::problems() const {
  // An empty stored list still counts as set: a failed outcome then has no problems, and
  // `problem()` falls back to paymentFailed.
  if (storedProblems) return *storedProblems;
  if (status == PaymentStatus::failed) return {PaymentProblems::online(error, stage)};
  return {};
}

ErrorCode PaymentOutcome::problem() const {
  const auto all = problems();
  return all.empty() ? ErrorCode::paymentFailed : all.front();
}

bool PaymentOutcome::canPayAnotherWay() const {
  // A missing stage compares unequal to both names, so a failure without a stage does not allow
  // another way.
  return status == PaymentStatus::failed && (stage == "connect" || stage == "request");
}

bool PaymentOutcome::mayHaveArrived() const {
  if (status != PaymentStatus::failed) return false;
  const auto all = problems();
  return holds(all, ErrorCode::paymentUnconfirmed) || holds(all, ErrorCode::paymentIncomplete);
}

bool PaymentOutcome::payeeHasNoWay() const {
  if (!canPayAnotherWay()) return false;
  const auto all = problems();
  return holds(all, ErrorCode::offlineNotEnabled) || holds(all, ErrorCode::offlineUnavailable);
}

bool PaymentOutcome::reachedOnlyThroughRelay() const {
  return status == PaymentStatus::offlineSent && directProblem == ErrorCode::paymentRelayOnly;
}

PaymentOutcome PaymentOutcome::withError(std::string newError, std::vector<ErrorCode> newProblems) const {
  PaymentOutcome out = *this;
  out.status = PaymentStatus::failed;
  out.error = std::move(newError);
  out.storedProblems = std::move(newProblems);
  return out;
}

ErrorCode PaymentProblems::online(std::optional<std::string> error, std::optional<std::string> stage,
                                  std::optional<ErrorCode> code) {
  // A given code replaces the classification altogether; the text is read only when there is no
  // code.
  const std::optional<ErrorCode> found = code ? code : ErrorClassifier::classify(error);
  // Said as they are at any stage: no other problem tells the person what to do.
  if (found == ErrorCode::insufficientFunds || found == ErrorCode::keychainLocked ||
      found == ErrorCode::keychainUnreadable) {
    return *found;
  }
  const std::string at = stage.value_or("");
  if (at == "connect") {
    if (found == ErrorCode::paymentNoRoute || found == ErrorCode::paymentRefused ||
        found == ErrorCode::paymentRelayOnly || found == ErrorCode::paymentTimedOut) {
      return *found;
    }
    // Even a known code ends here when it is not a cause of a failed connection: paymentNoInvoice
    // at "connect" gives paymentUnreachable.
    return ErrorCode::paymentUnreachable;
  }
  if (at == "request") {
    // At this stage the missing wallet is the payee's, so the general walletNone is turned into
    // the payee's code.
    if (found == ErrorCode::walletNone || found == ErrorCode::paymentPayeeNoWallet) {
      return ErrorCode::paymentPayeeNoWallet;
    }
    if (found == ErrorCode::paymentNoInvoice) return ErrorCode::paymentNoInvoice;
    return ErrorCode::paymentNoResponse;
  }
  if (at == "pay") {
    if (found == ErrorCode::paymentPayeeOnMainnet || found == ErrorCode::paymentPayeeOnTestnet) return *found;
    return ErrorCode::paymentCannotBuild;
  }
  if (at == "deliver") return ErrorCode::paymentUnreachable;
  if (at == "settle") {
    return found == ErrorCode::paymentRefusedByNetwork ? ErrorCode::paymentRefusedByNetwork
                                                       : ErrorCode::paymentUnconfirmed;
  }
  // Reached with no stage or one not named above. A code alone is enough for paymentIncomplete:
  // walletNone at "later" without text gives it, while no code and an empty text give
  // paymentFailed.
  if (!found && (!error || error->empty())) return ErrorCode::paymentFailed;
  return ErrorCode::paymentIncomplete;
}

ErrorCode PaymentProblems::offline(const std::exception& failure) {
  return offlineOf(ErrorClassifier::codeOf(failure));
}

ErrorCode PaymentProblems::offline(const std::exception_ptr& failure) {
  return offlineOf(ErrorClassifier::codeOf(failure));
}

std::vector<ErrorCode> PaymentProblems::onlineThenOffline(ErrorCode offline, ErrorCode online) {
  // The order matters where the list is stored in an outcome: `problem()` takes the first, so the
  // online problem leads and the offline one follows.
  if (offline == ErrorCode::insufficientFunds || offline == online) return {offline};
  return {online, offline};
}

}  // namespace qm::app
