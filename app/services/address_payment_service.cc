/*
 * Pays an address through up to three requests to the wallet: build, broadcast and, after a final
 * refusal, release. Each request carries a fresh id that its answer is matched by, and the txid
 * from the build links the later two. The outcome is a result for a sent or retrying payment and
 * an exception for the rest. A separate static check tells beforehand whether an address suits the
 * wallet's network.
 */
#include "app/services/address_payment_service.h"

#include <exception>
#include <utility>

#include "app/models/console_line.h"
#include "app/models/text_trim.h"
#include "app/models/worker_answer.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/wallet_worker/held_payment_messages.h"
#include "app/wallet_worker/invoice_messages.h"
#include "platform/bitcoin/chain_rules.h"
#include "platform/bitcoin/keys.h"
#include "platform/crypto/random.h"
#include "platform/log/errors.h"

namespace qm::app {

namespace address_payment_detail {

AddressPaymentService::UuidSource uuidOrDefault(AddressPaymentService::UuidSource source) {
  // An empty std::function, which is what the nullptr default argument becomes, tests false and
  // gets the UUID v4 source.
  if (source) return source;
  return [] { return crypto::uuidV4(); };
}

// Gives the refused transaction's coins back; a failure only prints, the
// payment's own failure follows all the same.
Future<void> releaseRefused(std::shared_ptr<BitcoinWalletService> wallet, std::string walletId, std::string txid,
                            std::string refusal, std::string requestId) {
  std::string error;
  bool released = false;
  try {
    worker::CancelDeferredPaymentCommandKeys keys;
    keys.walletId = std::move(walletId);
    // The txid is copied, not moved, because the console line at the end still needs it.
    keys.txid = txid;
    keys.reason = "Refused on broadcast: " + refusal;
    keys.requestId = requestId;
    auto command = std::make_shared<const worker::CancelDeferredPaymentCommand>(std::move(keys));
    Future<std::shared_ptr<const worker::DeferredPaymentCancelledEvent>> cancelling =
        wallet->request<worker::DeferredPaymentCancelledEvent>(
            command, [requestId](const worker::DeferredPaymentCancelledEvent& e) { return e.requestId == requestId; },
            AddressPaymentService::kReleaseWait);
    std::shared_ptr<const worker::DeferredPaymentCancelledEvent> event = co_await cancelling;
    const std::optional<WorkerRefusal> refused = refusalOf(*event, {.emptyIsUnnamed = false});
    // Stays false after a refusal and after an exception such as a time-out, so both end in the
    // printed line.
    released = !refused;
    if (refused) error = refused->message();
  } catch (...) {
    error = errorText(std::current_exception());
  }
  if (!released) consoleLine("[AddressPayment] could not release " + txid + ": " + error);
}

}  // namespace address_payment_detail

AddressPaymentService::AddressPaymentService(std::shared_ptr<BitcoinWalletService> wallet, UuidSource newUuid)
    : wallet_(std::move(wallet)), newUuid_(address_payment_detail::uuidOrDefault(std::move(newUuid))) {}

Future<AddressPaymentResult> AddressPaymentService::pay(std::string address, BigInt amountSats, std::string walletId) {
  // Nothing of this object is used after the first wait: the screen may let
  // the service go while its payment runs.
  std::shared_ptr<BitcoinWalletService> wallet = wallet_;
  UuidSource newUuid = newUuid_;
  // This id is how the answer is recognised, so it must differ for each payment. The lambda below
  // holds its own copy.
  const std::string invoiceId = "address-" + newUuid();

  worker::PayInvoiceCommandKeys pay;
  pay.walletId = walletId;
  pay.invoiceId = invoiceId;
  pay.addresses = {trimmedText(address)};
  pay.amount = amountSats;
  auto payment = std::make_shared<const worker::PayInvoiceCommand>(std::move(pay));
  Future<std::shared_ptr<const worker::BEEFCreatedEvent>> building = wallet->request<worker::BEEFCreatedEvent>(
      payment, [invoiceId](const worker::BEEFCreatedEvent& e) { return e.invoiceId == invoiceId; }, kBuildWait);
  std::shared_ptr<const worker::BEEFCreatedEvent> built = co_await building;
  // Throws when the build was refused, so the txid is read only from a payment that exists. A code
  // sent by the worker is kept; paymentCannotBuild stands in when there is none.
  accepted<AddressPaymentFailure>(*built, {.context = "The payment could not be built",
                                           .emptyIsUnnamed = false,
                                           .code = ErrorCode::paymentCannotBuild});
  const std::string txid = built->txid;

  std::shared_ptr<const worker::DeferredPaymentBroadcastEvent> answer;
  try {
    const std::string requestId = newUuid();
    worker::BroadcastDeferredPaymentCommandKeys keys;
    keys.walletId = walletId;
    keys.txid = txid;
    keys.requestId = requestId;
    auto command = std::make_shared<const worker::BroadcastDeferredPaymentCommand>(std::move(keys));
    Future<std::shared_ptr<const worker::DeferredPaymentBroadcastEvent>> broadcasting =
        wallet->request<worker::DeferredPaymentBroadcastEvent>(
            command, [requestId](const worker::DeferredPaymentBroadcastEvent& e) { return e.requestId == requestId; },
            kBroadcastWait);
    answer = co_await broadcasting;
  } catch (...) {
    // Any failure of the request, not only a time-out, counts as no answer. The transaction may
    // already be out, so nothing is released on this path.
    answer.reset();
  }
  if (!answer) {
    throw AddressPaymentFailure("No answer from the network yet. Check the wallet before paying again.",
                                ErrorCode::networkNoAnswer);
  }
  // Without a reason of its own, the network's status is the reason.
  const std::string status = answer->networkStatus.value_or("no reason given");
  // With status "SEEN_IN_ORPHAN" and no error text, the refusal message becomes "SEEN_IN_ORPHAN";
  // with an error text, that text is used instead.
  const std::optional<WorkerRefusal> refused = refusalOf(*answer, {.unnamed = status, .emptyIsUnnamed = false});
  if (!refused) co_return AddressPaymentResult{AddressPaymentStatus::sent, txid};
  // Must come before the release: the wallet will broadcast this transaction again, so its coins
  // have to stay held.
  if (answer->willRetry) co_return AddressPaymentResult{AddressPaymentStatus::retrying, txid};

  const std::string refusal = refused->message();
  Future<void> releasing = address_payment_detail::releaseRefused(wallet, walletId, txid, refusal, newUuid());
  // Waited for before throwing, so the release has been tried by the time the caller hears of the
  // refusal. It catches its own failures, hence the throw below is still reached.
  co_await releasing;
  std::string message = "The network refused the payment";
  // The user's message shows the network status, while the release reason carries the refusal
  // text. Status "REJECTED" with error "mempool conflict" gives "(REJECTED)" here and "mempool
  // conflict" there.
  if (answer->networkStatus) message += " (" + *answer->networkStatus + ")";
  message += ". Nothing was sent.";
  throw AddressPaymentFailure(std::move(message), ErrorCode::networkRefused);
}

std::optional<ErrorCode> AddressPaymentService::problemWith(std::string_view address, std::string_view network) {
  // Trimmed as in pay, so both judge and send the same text.
  const std::optional<bsv::Address> parsed = bsv::Address::tryFromString(trimmedText(address));
  if (!parsed) return ErrorCode::addressInvalid;
  // Names other than main ones map to the test address network, so a regtest wallet accepts test
  // addresses.
  if (parsed->network == bsv::NetworkName::toAddressNetwork(network)) return std::nullopt;
  // Only a mismatch gets here, so the wallet's side alone tells which kind of address was given.
  return bsv::NetworkName::isMainnet(network) ? ErrorCode::addressTestnet : ErrorCode::addressMainnet;
}

}  // namespace qm::app
