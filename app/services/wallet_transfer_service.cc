/*
 * Runs a move between two wallets as a chain of awaited worker requests, and frees or spends back
 * the coins of a held payment. In a move each answer feeds the next step: the invoice gives the id
 * and addresses to pay, and the built payment gives the package bytes to validate and the txid to
 * release after a refusal. A refusal arrives inside an answer and is read with `refusalOf` or
 * `accepted`, while a request that fails outright arrives as an exception. The release path turns
 * both into a plain result; the move and the reclaim let failures reach the caller.
 */
#include "app/services/wallet_transfer_service.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "app/models/console_line.h"
#include "app/models/text_trim.h"
#include "app/models/worker_answer.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/wallet_worker/held_payment_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "platform/crypto/random.h"
#include "platform/log/errors.h"

namespace qm::app {

namespace {

constexpr std::string_view kTransferSelfPrefix = "self:";
// Passed explicitly to the validation request. The payment and cancel requests name no wait and
// take the facade's default.
constexpr Duration kTransferValidationWait = Duration::seconds(90);
constexpr Duration kHeldReclaimWait = Duration::seconds(90);

// Calling an empty `std::function` throws `std::bad_function_call`, so a null source is replaced
// once here and `newUuid_` can be called without a check.
WalletTransferService::UuidSource transferUuidOrDefault(WalletTransferService::UuidSource source) {
  if (source) return source;
  return [] { return crypto::uuidV4(); };
}

// The cancel of a held payment, answered by its request id; a failure of
// the request itself is given back as the error text.
struct HeldCancelOutcome {
  // Starts as false, so an exception before the answer has been read leaves the outcome as not
  // released, and only `error` has to be filled in.
  bool released = false;
  std::string error;
};

// Shared by the refused move and the direct release. The parameters are taken by value so that the
// coroutine's frame owns them across the wait; a reference could point to a caller's string that
// is already gone.
Future<HeldCancelOutcome> heldCancel(std::shared_ptr<BitcoinWalletService> wallet, std::string walletId,
                                     std::string txid, std::string reason, std::string requestId) {
  HeldCancelOutcome outcome;
  std::exception_ptr failure;
  try {
    worker::CancelDeferredPaymentCommandKeys keys;
    keys.walletId = std::move(walletId);
    keys.txid = std::move(txid);
    keys.reason = std::move(reason);
    // Copied, not moved like the fields above, because the predicate below still compares answers
    // with it.
    keys.requestId = requestId;
    auto command = std::make_shared<const worker::CancelDeferredPaymentCommand>(std::move(keys));
    Future<std::shared_ptr<const worker::DeferredPaymentCancelledEvent>> answer =
        wallet->request<worker::DeferredPaymentCancelledEvent>(
            command, [requestId](const worker::DeferredPaymentCancelledEvent& e) { return e.requestId == requestId; });
    std::shared_ptr<const worker::DeferredPaymentCancelledEvent> event = co_await answer;
    // An answer that arrives may still say no, so the release counts only when the event holds no
    // refusal.
    const std::optional<WorkerRefusal> refused = refusalOf(*event, {.emptyIsUnnamed = false});
    outcome.released = !refused;
    if (refused) outcome.error = refused->message();
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) outcome.error = errorText(failure);
  co_return outcome;
}

// Releases the refused package `txid` in the sending wallet; failures only
// print.
Future<void> transferReleaseRefused(std::shared_ptr<BitcoinWalletService> wallet, std::string walletId,
                                    std::string txid, std::string error, std::string requestId) {
  // `txid` is copied because the console line still needs it after the wait.
  Future<HeldCancelOutcome> cancelling =
      heldCancel(std::move(wallet), std::move(walletId), txid, "Refused by my wallet: " + error, std::move(requestId));
  const HeldCancelOutcome outcome = co_await cancelling;
  if (!outcome.released) consoleLine("[WalletTransfer] could not release " + txid + ": " + outcome.error);
}

}  // namespace

WalletTransferService::WalletTransferService(std::shared_ptr<BitcoinWalletService> wallet, UuidSource newUuid)
    : wallet_(std::move(wallet)), newUuid_(transferUuidOrDefault(std::move(newUuid))) {}

std::string WalletTransferService::selfMarker(std::string_view walletId) {
  return std::string(kTransferSelfPrefix) + std::string(walletId);
}

// Only the prefix is tested: "self:w-2" gives "w-2", "selfw-2" gives none, and "self:" alone gives
// an empty id and not none.
std::optional<std::string> WalletTransferService::walletOfMarker(const std::optional<std::string>& marker) {
  if (!marker || !marker->starts_with(kTransferSelfPrefix)) return std::nullopt;
  return marker->substr(kTransferSelfPrefix.size());
}

// Both argument checks come before the first request, so a wrong call leaves no invoice behind.
// The exceptions reach the caller when it waits for the future, not at the call itself.
Future<WalletTransferResult> WalletTransferService::move(std::string fromWalletId, std::string toWalletId,
                                                         BigInt amountSats, std::optional<std::string> note) {
  // Nothing of this object is used after the first wait: a caller may let
  // the service go while its move runs.
  std::shared_ptr<BitcoinWalletService> wallet = wallet_;
  UuidSource newUuid = newUuid_;
  if (fromWalletId == toWalletId) {
    throw WalletTransferFailure("Choose two different wallets.", ErrorCode::transferSameWallet);
  }
  if (amountSats <= BigInt(0)) throw WalletTransferFailure("Enter an amount.", ErrorCode::amountMissing);
  // A note that is empty after trimming counts as no note: "  rent  " becomes "rent", while a
  // blank one leaves `memo` unset in both requests.
  std::optional<std::string> memo;
  if (note) {
    std::string trimmed = trimmedText(*note);
    if (!trimmed.empty()) memo = std::move(trimmed);
  }

  // The receiving wallet's invoice.
  std::shared_ptr<const worker::InvoiceCreatedEvent> invoice;
  // Carries the exception out of the handler, so that its text can be put into a failure with the
  // receiver's code.
  std::exception_ptr invoiceFailure;
  try {
    Future<std::shared_ptr<const worker::InvoiceCreatedEvent>> creating = wallet->createInvoice(amountSats, toWalletId);
    invoice = co_await creating;
  } catch (...) {
    invoiceFailure = std::current_exception();
  }
  if (invoiceFailure) {
    throw WalletTransferFailure("The receiving wallet could not take a payment: " + errorText(invoiceFailure),
                                ErrorCode::transferReceiverFailed);
  }
  // A successful answer can still list no address. Stopping here means the sending wallet is not
  // asked to build a payment without a destination.
  if (invoice->addresses.empty()) {
    throw WalletTransferFailure("The receiving wallet gave no address.", ErrorCode::transferReceiverFailed);
  }
  // Copied out of the event, so that each predicate below captures its own string.
  const std::string invoiceId = invoice->invoiceId;

  // The sending wallet pays it; the facade adds the sending wallet's privacy.
  worker::PayInvoiceCommandKeys pay;
  pay.walletId = fromWalletId;
  pay.invoiceId = invoiceId;
  pay.addresses = invoice->addresses;
  pay.amount = amountSats;
  // For a move from w-1 to w-2 the payment carries "self:w-2" and the validation "self:w-1".
  // Swapped, each wallet would list itself as its own counterparty.
  pay.counterpartyMarker = selfMarker(toWalletId);
  pay.memo = memo;
  auto payment = std::make_shared<const worker::PayInvoiceCommand>(std::move(pay));
  // No try block surrounds this request, so a time-out leaves `move` unchanged, unlike the invoice
  // and validation failures, which get a transfer code.
  Future<std::shared_ptr<const worker::BEEFCreatedEvent>> building = wallet->request<worker::BEEFCreatedEvent>(
      payment, [invoiceId](const worker::BEEFCreatedEvent& e) { return e.invoiceId == invoiceId; });
  std::shared_ptr<const worker::BEEFCreatedEvent> built = co_await building;
  // The code given here is a fallback: a refusal that brings its own code, such as
  // insufficientFunds, keeps it. Past this line a built package exists in the sending wallet, so a
  // later refusal has to be followed by a release.
  accepted<WalletTransferFailure>(*built, {.context = "The payment could not be built",
                                           .emptyIsUnnamed = false,
                                           .code = ErrorCode::paymentCannotBuild});

  // The receiving wallet validates, accepts and broadcasts it.
  std::shared_ptr<const worker::BEEFValidationResultEvent> verdict;
  bool answered = true;
  try {
    worker::ValidateBEEFCommandKeys validate;
    validate.walletId = toWalletId;
    validate.beefBytesBase64 = built->beefBytesBase64;
    validate.fromCounterparty = selfMarker(fromWalletId);
    validate.invoiceId = invoiceId;
    validate.memo = memo;
    auto command = std::make_shared<const worker::ValidateBEEFCommand>(std::move(validate));
    Future<std::shared_ptr<const worker::BEEFValidationResultEvent>> validating =
        wallet->request<worker::BEEFValidationResultEvent>(
            command, [invoiceId](const worker::BEEFValidationResultEvent& e) { return e.invoiceId == invoiceId; },
            kTransferValidationWait);
    verdict = co_await validating;
  } catch (...) {
    // Any exception here means an unknown result, not a refusal. The package is not cancelled,
    // because the receiving wallet may have accepted it already.
    answered = false;
  }
  if (!answered) {
    throw WalletTransferFailure("No answer from the receiving wallet yet. Check both wallets before moving again.",
                                ErrorCode::transferNoAnswer);
  }
  if (verdict->valid) {
    co_return WalletTransferResult{verdict->broadcasted ? WalletTransferStatus::moved : WalletTransferStatus::retrying};
  }
  // Tested before the refusal path because such a verdict has `valid` false too. Treating it as a
  // refusal would release coins of a payment the receiving wallet still holds.
  if (verdict->awaitingHeader) co_return WalletTransferResult{WalletTransferStatus::awaitingHeader};

  const std::string refusal = verdict->error.value_or("no reason given");
  // Awaited before the throw, so the cancel has ended by the time the caller sees the failure. A
  // failed cancel only prints, and the caller still gets transferRefused with the original reason.
  Future<void> releasing = transferReleaseRefused(wallet, fromWalletId, built->txid, refusal, newUuid());
  co_await releasing;
  throw WalletTransferFailure("The receiving wallet refused it: " + refusal + ". Nothing was moved.",
                              ErrorCode::transferRefused);
}

// The members are read only while the cancel is being started; after the wait just the local
// outcome and `txid` are used.
Future<bool> WalletTransferService::releaseHeldPayment(std::string walletId, std::string txid) {
  Future<HeldCancelOutcome> cancelling =
      heldCancel(wallet_, std::move(walletId), txid, "Never reached the payee", newUuid_());
  const HeldCancelOutcome outcome = co_await cancelling;
  if (!outcome.released) consoleLine("[HeldPayment] could not release " + txid + ": " + outcome.error);
  co_return outcome.released;
}

// Sorts the answer in a fixed order: success, a reclaim built but not taken, the held payment
// among the rivals, then failure. An exception from the request itself is not caught.
Future<HeldReclaim> WalletTransferService::reclaimHeldPayment(std::string walletId, std::string txid) {
  std::shared_ptr<BitcoinWalletService> wallet = wallet_;
  const std::string requestId = newUuid_();
  worker::ReclaimDeferredPaymentCommandKeys keys;
  keys.walletId = std::move(walletId);
  keys.txid = txid;
  keys.reason = "Reclaimed by the payer from the payment details";
  keys.requestId = requestId;
  auto command = std::make_shared<const worker::ReclaimDeferredPaymentCommand>(std::move(keys));
  Future<std::shared_ptr<const worker::DeferredPaymentReclaimedEvent>> reclaiming =
      wallet->request<worker::DeferredPaymentReclaimedEvent>(
          command, [requestId](const worker::DeferredPaymentReclaimedEvent& e) { return e.requestId == requestId; },
          kHeldReclaimWait);
  std::shared_ptr<const worker::DeferredPaymentReclaimedEvent> event = co_await reclaiming;

  const std::optional<WorkerRefusal> refused = refusalOf(*event, {.emptyIsUnnamed = false});
  if (!refused) {
    // The amount and the reclaim's id are optional even on success. They only fill the console
    // line, so a missing one prints as "unknown" and does not change the result.
    const std::string sats = event->reclaimedSatoshis ? std::to_string(*event->reclaimedSatoshis) : "unknown";
    consoleLine("[HeldPayment] ↩️ Reclaimed " + txid + " (" + sats + " sats back, self-spend " +
                event->reclaimTxid.value_or("unknown") + ")");
    co_return HeldReclaim::reclaimed;
  }
  // The worker answers success only once the network holds the reclaim. A
  // reclaim that was built (it has an id) but that the network did not take,
  // with no rival spend, is not money back yet: the payment stays held.
  if (event->reclaimTxid && event->competingTxids.empty()) {
    consoleLine("[HeldPayment] the reclaim " + *event->reclaimTxid + " of " + txid +
                " is not on the network yet: " + refused->message());
    co_return HeldReclaim::retrying;
  }
  const auto& competing = event->competingTxids;
  // A rival with the held payment's own txid is that payment itself. For tx-held, the rivals
  // "other-spend" and "tx-held" give `payeeHadIt`, while "other-spend" alone goes on to the
  // failure.
  if (std::find(competing.begin(), competing.end(), txid) != competing.end()) co_return HeldReclaim::payeeHadIt;
  // Reads the same event again with a fallback text, so an answer without an error ends as
  // "Reclaim failed".
  throw AppError(ErrorCode::reclaimFailed, {},
                 refusalOf(*event, {.unnamed = "Reclaim failed", .emptyIsUnnamed = false})->message());
}

// The service lives in this coroutine's frame until the inner future is done. Returning that
// future from a plain function would destroy the service while its member coroutine may still be
// running.
Future<bool> releaseHeldPayment(std::shared_ptr<BitcoinWalletService> wallet, std::string walletId, std::string txid) {
  WalletTransferService service(std::move(wallet));
  Future<bool> releasing = service.releaseHeldPayment(std::move(walletId), std::move(txid));
  co_return co_await releasing;
}

Future<HeldReclaim> reclaimHeldPayment(std::shared_ptr<BitcoinWalletService> wallet, std::string walletId,
                                       std::string txid) {
  WalletTransferService service(std::move(wallet));
  Future<HeldReclaim> reclaiming = service.reclaimHeldPayment(std::move(walletId), std::move(txid));
  co_return co_await reclaiming;
}

}  // namespace qm::app
