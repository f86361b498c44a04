// What the coordinator does for a received payment once the network took it:
// waiting until the read model shows each of its outputs spendable, marking
// the invoice it pays through the invoice coordinator, and telling the
// application when the ARC actor took the payment into flight.

#include <exception>
#include <utility>

#include "platform/log/errors.h"
#include "runtime/actor_message.h"
#include "wallet/actors/invoice_coordinator_messages.h"
#include "wallet/actors/projection_barrier.h"
#include "wallet/actors/wallet_coordinator_actor.h"
#include "wallet/chain/spv_messages.h"
#include "wallet/core/invoice_status_message.h"
#include "wallet/core/wallet_events.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet::coordinator {

namespace coordinator_receive_detail {

// True when the read model holds the wallet's coin (txid, vout) available.
Future<bool> coinAvailable(std::shared_ptr<ReadModelStorage> storage, std::string walletId, std::string txid,
                           std::int64_t vout) {
  // A missing row and a coin in another status both give false, so the caller cannot tell the two
  // apart.
  Future<std::optional<BitcoinUtxo>> reading = storage->getUTXO(std::move(walletId), std::move(txid), vout);
  const std::optional<BitcoinUtxo> coin = co_await reading;
  co_return coin.has_value() && coin->status == UTXOStatus::available;
}

}  // namespace coordinator_receive_detail

// Takes the outputs one after another, so a payment with two outputs is awaited twice and the
// future completes after the last one. A lag is only logged and the loop moves on: completion does
// not prove that the coins are available, and the caller gets no sign of the difference.
Future<void> WalletCoordinatorActor::awaitPaymentOutputs(std::string walletId, std::string txid, ValueList outputs) {
  auto keepAlive = shared_from_this();
  std::shared_ptr<ReadModelStorage> storage = config_.storage;
  for (const Value& output : outputs) {
    // An entry that is not a map, or whose vout is absent or not an integer, is passed over
    // without a log line and is not waited for.
    if (!output.isMap()) continue;
    const Value* voutValue = output.get("vout");
    if (voutValue == nullptr || !voutValue->isInt()) continue;
    const std::int64_t vout = voutValue->asInt();
    auto alreadyApplied = [storage, walletId, txid, vout] {
      return coordinator_receive_detail::coinAvailable(storage, walletId, txid, vout);
    };
    // Wallet, txid and vout must all agree, since one transaction can pay several outputs and the
    // event of one of them says nothing about the others.
    auto matches = [walletId, txid, vout](const runtime::EventPtr& event) {
      const auto* available = dynamic_cast<const UTXOMarkedAvailableEvent*>(event.get());
      return available != nullptr && available->walletId() == walletId && available->txid == txid &&
             available->vout == vout;
    };
    Future<std::optional<std::string>> waiting =
        awaitProjectionApplied(config_.walletProjection, std::move(alreadyApplied), std::move(matches));
    const std::optional<std::string> lag = co_await waiting;
    if (lag) {
      logger_.warning("Payment " + txid + " is on the network, and its output " + std::to_string(vout) +
                      " is not available in wallet " + walletId + " yet: " + *lag);
    }
  }
}

// Resolves to nothing when there was nothing to mark or no refusal came back, otherwise to the
// full warning text, which is also logged. Standard exceptions are turned into that text, so the
// caller sees a reason instead of a failed future.
Future<std::optional<std::string>> WalletCoordinatorActor::markInvoicePaid(
    std::shared_ptr<const SPVValidationResult> result, std::string networkStatus) {
  // Both values are needed: a result that names an invoice but carries no paid amount is left
  // unmarked, without a warning.
  if (!result->invoiceId || !result->invoicePaidAmount) co_return std::nullopt;
  auto keepAlive = shared_from_this();
  const std::string invoiceId = *result->invoiceId;
  const std::string prefix =
      "Invoice " + invoiceId + " was not marked paid by " + result->txid + " (the network reports " + networkStatus + "): ";
  std::optional<std::string> reason;
  try {
    // Thrown inside the try so that a missing coordinator takes the same way as a failed ask and
    // its reason gets the same prefix.
    if (!config_.invoiceCoordinator) throw StateError("The invoice coordinator is not running");
    auto mark = std::make_shared<MarkInvoicePaidMessage>(MarkInvoicePaidMessageFields{
        .invoiceId = invoiceId,
        .txid = result->txid,
        .invoicePaidAmount = *result->invoicePaidAmount,
        .addresses = result->invoicePaidAddresses});
    Future<runtime::MessagePtr> asking = config_.invoiceCoordinator->ask(std::move(mark), config_.invoiceMarkTimeout);
    const runtime::MessagePtr answer = co_await asking;
    // The error text is preferred as the reason; the general message stands in when the refusal
    // carries none.
    if (const auto* status = dynamic_cast<const InvoiceStatusMessage*>(answer.get()); status && !status->success) {
      reason = status->error.value_or(status->message);
    }
  } catch (const std::exception& e) {
    reason = errorText(e);
  }
  if (!reason) co_return std::nullopt;
  const std::string text = prefix + *reason;
  logger_.warning(text);
  co_return text;
}

// Reads the entry and leaves it in place, so the payment can still be found when a later answer
// for the same txid arrives. A txid without an entry emits nothing.
void WalletCoordinatorActor::handleBroadcastAccepted(const std::string& txid, const std::string& networkStatus) {
  auto found = paymentsAtNetwork_.find(txid);
  if (found == paymentsAtNetwork_.end()) return;
  emitEvent(std::make_shared<PaymentAcceptedEvent>(PaymentAcceptedEventFields{.walletId = found->second.walletId,
                                                                              .invoiceId = found->second.invoiceId.value_or(""),
                                                                              .txid = txid,
                                                                              .networkStatus = networkStatus}));
}

}  // namespace qm::wallet::coordinator
