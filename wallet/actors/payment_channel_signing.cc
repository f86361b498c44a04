// The channel manager's signing through the wallet, the dispatch of the
// wallet's signing replies by label, the policy fee rate and the timing.

#include <exception>
#include <utility>

#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "runtime/message_dispatch.h"
#include "wallet/actors/payment_channel_manager_actor.h"
#include "wallet/chain/arc_messages.h"
#include "wallet/core/olvane_error.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/core/wallet_replies.h"

namespace qm::wallet {

Future<runtime::MessagePtr> PaymentChannelManagerActor::askWallet(std::string walletId,
                                                                  std::shared_ptr<const WalletCommand> command,
                                                                  std::string label, Acceptance accepts) {
  // The coroutine frame does not own this object. The local shared_ptr keeps the actor alive while
  // the coroutine is suspended, and the other coroutines here hold one for the same reason.
  auto keepAlive = shared_from_this();
  // The wallet id and command travel in one envelope. The caller's accepts predicate decides which
  // reply ends the wait, so it has to fit the command being sent.
  auto envelope = std::make_shared<WalletCommandMessage>(std::move(walletId), std::move(command));
  Future<runtime::MessagePtr> asking =
      request(deps_.walletManager, std::move(envelope), std::move(accepts), kWalletWait, std::move(label));
  runtime::MessagePtr answer = co_await asking;
  co_return answer;
}

Future<std::shared_ptr<const MultisigTransactionSignedResponse>> PaymentChannelManagerActor::requestMultisigSignature(
    std::string walletId, std::shared_ptr<const SignMultisigTransactionCommand> command) {
  auto keepAlive = shared_from_this();
  // Built before command is moved into askWallet below. An id of "payment-7" gives the label
  // "Signing payment-7".
  const std::string label = "Signing " + command->originalTransactionId;
  // Tests only the type of the reply, so a signature for another transaction passes here too.
  // signAndContinue notices that case after the dispatch.
  Acceptance signedReply = [](const runtime::Message& m) {
    return dynamic_cast<const MultisigTransactionSignedResponse*>(&m) != nullptr;
  };
  Future<runtime::MessagePtr> asking = askWallet(std::move(walletId), std::move(command), label, std::move(signedReply));
  const runtime::MessagePtr answer = co_await asking;
  // The cast gives null for any other type, so it must name the same type as the predicate above.
  co_return std::dynamic_pointer_cast<const MultisigTransactionSignedResponse>(answer);
}

// Runs one signing request from the command to the dispatch of its reply. On failure, fail is
// called only while stillPending holds, so a request that was settled during the wait is not
// failed as well.
Future<void> PaymentChannelManagerActor::signAndContinue(std::shared_ptr<const SignMultisigTransactionCommand> command,
                                                         std::function<void(std::string)> fail,
                                                         std::function<bool()> stillPending, std::string walletId) {
  auto keepAlive = shared_from_this();
  const std::string label = command->originalTransactionId;
  std::exception_ptr failure;
  try {
    Future<std::shared_ptr<const MultisigTransactionSignedResponse>> signing =
        requestMultisigSignature(std::move(walletId), command);
    const std::shared_ptr<const MultisigTransactionSignedResponse> reply = co_await signing;
    Future<void> dispatching = handleMultisigSignedResponse(reply);
    co_await dispatching;
    // The dispatch goes by the label in the reply, not by the one requested. If "payment-7" was
    // asked for and "ack-7" came back, the entry for "payment-7" is left alone, and this check
    // turns the silence into a failure.
    if (stillPending()) {
      fail("Signing reply for " + label + " did not match the request (got " + reply->originalTransactionId + ")");
    }
    co_return;
  } catch (...) {
    failure = std::current_exception();
  }
  const std::string text = errorText(failure);
  logger_.warning("Signing " + label + " failed: " + text, text);
  if (stillPending()) fail(text);
}

Future<void> PaymentChannelManagerActor::handleMultisigSignedResponse(
    std::shared_ptr<const MultisigTransactionSignedResponse> reply) {
  auto keepAlive = shared_from_this();
  const std::string& label = reply->originalTransactionId;
  if (label.starts_with("refund-")) {
    Future<void> completing = handleRefundSignatureResponse(reply);
    co_await completing;
    co_return;
  }
  if (label.starts_with("payment-") || label.starts_with("ack-")) {
    auto it = pendingPayments_.find(label);
    if (it == pendingPayments_.end()) co_return;
    // The context is copied out first because erasing the entry destroys it->second. Erasing
    // before the await means that a duplicate reply arriving meanwhile finds no entry and changes
    // nothing.
    std::shared_ptr<PaymentSignatureContext> context = it->second;
    pendingPayments_.erase(it);
    Future<void> completing = handlePaymentSignatureResponse(reply, std::move(context));
    co_await completing;
  }
  // Any other label names no request of this manager: late, duplicate or
  // foreign replies change nothing.
}

Future<FeeRate> PaymentChannelManagerActor::policyRate() {
  auto keepAlive = shared_from_this();
  std::string reason;
  try {
    // Thrown inside the try, so a null actor, a failed ask and a quote without a rate all end in
    // the same feeRateUnavailable error with different reasons. No default rate is substituted.
    if (!deps_.arcActor) throw StateError("no ARC actor");
    Future<std::shared_ptr<const FeeRateQuote>> asking =
        deps_.arcActor->ask<FeeRateQuote>(std::make_shared<GetFeeRateMessage>(), kFeeRateWait);
    const std::shared_ptr<const FeeRateQuote> quote = co_await asking;
    if (quote->success && quote->rate) co_return *quote->rate;
    reason = quote->error.value_or("ARC gave no rate");
  } catch (...) {
    reason = errorText(std::current_exception());
  }
  throw OlvaneStateError("ARC's policy fee rate could not be read (" + reason + ")",
                         OlvaneErrorCode::feeRateUnavailable);
}

ChannelTiming PaymentChannelManagerActor::timingOrThrow() const {
  if (!deps_.timing) {
    throw StateError(
        "No channel timing is configured (ChannelTiming): this node does no channels, so none is requested, "
        "accepted or paid");
  }
  return *deps_.timing;
}

// Matches the context pointer as well as the label, so a caller holding an old context cannot
// remove a newer entry under the same label. True means this call took the entry out; after
// handleMultisigSignedResponse has erased it, the answer is false.
bool PaymentChannelManagerActor::removePendingPayment(const std::string& label,
                                                      const std::shared_ptr<PaymentSignatureContext>& context) {
  auto it = pendingPayments_.find(label);
  if (it == pendingPayments_.end() || it->second != context) return false;
  pendingPayments_.erase(it);
  return true;
}

}  // namespace qm::wallet
