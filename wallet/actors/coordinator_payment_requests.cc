// The coordinator's invoice and payment requests: paying an invoice through
// the payment coordinator, creating one through the invoice coordinator, and
// the settlement of a pending invoice by a held payment that the network
// reports seen or mined.

#include <algorithm>
#include <exception>
#include <map>
#include <utility>

#include "platform/log/errors.h"
#include "runtime/message_dispatch.h"
#include "wallet/actors/coordinator_wallet_ask.h"
#include "wallet/actors/invoice_coordinator_messages.h"
#include "wallet/actors/payment_coordinator_messages.h"
#include "wallet/actors/wallet_coordinator_actor.h"
#include "wallet/core/olvane_error.h"
#include "wallet/core/wallet_manager_messages.h"
#include "wallet/core/wallet_replies.h"
#include "wallet/storage/read_model_storage.h"

namespace qm::wallet::coordinator {

namespace coordinator_payment_requests_detail {

// The addresses an invoice is paid to: those of its P2PKH outputs when it
// names outputs, otherwise its own; each once, in the invoice's order.
std::vector<std::string> settlementAddresses(const InvoiceReadModel& invoice) {
  // Repeats are dropped by a linear search instead of a set, so the first occurrence keeps its
  // place: outputs to A, B, A give A, B. payInvoiceOfHeldPayment relies on this, because a
  // repeated address would add its receipts to the sum twice.
  std::vector<std::string> out;
  auto add = [&out](const std::string& address) {
    if (std::find(out.begin(), out.end(), address) == out.end()) out.push_back(address);
  };
  // An outputs list that is present but empty counts as no outputs, the same test amountDue makes.
  // The two must stay in step, or an invoice would be measured by one source and priced by the
  // other.
  if (invoice.outputs && !invoice.outputs->empty()) {
    for (const OutputSpecPtr& spec : *invoice.outputs) {
      // The cast yields null for other kinds of output, which are passed over. An invoice whose
      // outputs are all of other kinds therefore gives an empty list, even if its own address list
      // is filled.
      if (const auto* p2pkh = dynamic_cast<const P2PKHOutputSpec*>(spec.get())) add(p2pkh->address());
    }
  } else {
    for (const std::string& address : invoice.addresses) add(address);
  }
  return out;
}

// What must arrive before the invoice counts as paid. With outputs it is their sum over every
// kind, and the invoice's own amount is not consulted: three outputs of 10 make 30.
BigInt amountDue(const InvoiceReadModel& invoice) {
  if (!invoice.outputs || invoice.outputs->empty()) return invoice.amount;
  BigInt due;
  for (const OutputSpecPtr& spec : *invoice.outputs) due += spec->amount();
  return due;
}

}  // namespace coordinator_payment_requests_detail

using coordinator_payment_requests_detail::amountDue;
using coordinator_payment_requests_detail::settlementAddresses;

// Ends in one PaymentReadyEvent carrying the request's id, whether the ask fails, is refused or
// succeeds. Callers learn the outcome from that event, since a failed ask is not rethrown.
Future<void> WalletCoordinatorActor::handlePayInvoice(std::shared_ptr<const PayInvoiceCommand> request) {
  // The coroutine is suspended while it waits for the partner. This reference in its frame keeps
  // the actor alive until it resumes and uses logger_ and emitEvent.
  auto keepAlive = shared_from_this();
  logger_.info("Paying invoice " + request->invoiceId + " from wallet " + request->walletId);
  auto message = std::make_shared<PayInvoiceMessage>(PayInvoiceMessageFields{.walletId = request->walletId,
                                                                             .invoiceId = request->invoiceId,
                                                                             .addresses = request->addresses,
                                                                             .amount = request->amount,
                                                                             .outputSpecs = request->outputSpecs,
                                                                             .counterpartyMarker = request->counterpartyMarker,
                                                                             .memo = request->memo,
                                                                             .privacy = request->privacy});
  // Answer and failure are declared outside the try so that the events are emitted after it. An
  // exception from emitEvent is then not mistaken for a failed ask and answered with a second
  // event.
  std::shared_ptr<const BEEFPaymentResponse> answer;
  // The exception itself is kept, not just its text, because the failure event derives both an
  // error text and an error code from it.
  std::exception_ptr failure;
  try {
    // The call and the wait both stand inside the try, so an error thrown at once and one carried
    // by the future end in the same failure event. A timeout and a reply of another type also
    // arrive here as exceptions.
    Future<std::shared_ptr<const BEEFPaymentResponse>> asking = askPartner<BEEFPaymentResponse>(
        config_.paymentCoordinator, "payment coordinator", std::move(message), config_.payInvoiceTimeout);
    answer = co_await asking;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    // Without an answer the invoice id comes from the request and the figures are zero: nothing
    // was paid, so the requested amount is not echoed.
    emitEvent(std::make_shared<PaymentReadyEvent>(
        request->requestId,
        PaymentReadyEventFields{.walletId = request->walletId,
                                .invoiceId = request->invoiceId,
                                .amount = BigInt(0),
                                .changeAmount = BigInt(0),
                                .ancestorCount = 0,
                                .success = false,
                                .error = "Paying invoice " + request->invoiceId + " failed: " + errorText(failure),
                                .errorCode = olvaneErrorCodeOf(failure)}));
    // Past this point answer is dereferenced unchecked, so the failure path has to leave here.
    co_return;
  }
  logger_.info("BEEF payment response: " + answer->invoiceId + " success=" + (answer->success ? "true" : "false"));
  // A refusal passes through as it came: the payment coordinator's text and
  // code are the reply's.
  emitEvent(std::make_shared<PaymentReadyEvent>(request->requestId,
                                                PaymentReadyEventFields{.walletId = request->walletId,
                                                                        .invoiceId = answer->invoiceId,
                                                                        .beef = answer->beef,
                                                                        .txid = answer->txid,
                                                                        .amount = answer->amount,
                                                                        .changeAmount = answer->changeAmount,
                                                                        .ancestorCount = answer->ancestorCount,
                                                                        .success = answer->success,
                                                                        .error = answer->error,
                                                                        .errorCode = answer->errorCode}));
}

// Follows the same course as handlePayInvoice, but its failure event carries text only, so a
// string is enough to hold the error.
Future<void> WalletCoordinatorActor::handleCreateInvoice(std::shared_ptr<const CreateInvoiceCommand> request) {
  auto keepAlive = shared_from_this();
  logger_.info("Creating invoice for wallet " + request->walletId);
  // The lifetime sent is the one the command works out through effectiveExpiresIn(): a command
  // made with 90 seconds asks for a duration of 90 seconds.
  auto message = std::make_shared<CreateInvoiceMessage>(CreateInvoiceMessageFields{
      .walletId = request->walletId,
      .amount = request->amount,
      .description = request->description,
      .expiresIn = request->effectiveExpiresIn(),
      .addressCount = request->numberOfAddresses});
  std::shared_ptr<const InvoiceCreatedMessage> answer;
  std::optional<std::string> failure;
  try {
    // A failure reply from the partner surfaces as an exception, so it takes the failure branch.
    // An InvoiceCreatedMessage with success=false is an ordinary answer and is passed on below.
    Future<std::shared_ptr<const InvoiceCreatedMessage>> asking = askPartner<InvoiceCreatedMessage>(
        config_.invoiceCoordinator, "invoice coordinator", std::move(message), config_.createInvoiceTimeout);
    answer = co_await asking;
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) {
    // Unlike a failed payment, a failed creation repeats the requested amount. The invoice id
    // stays empty because no answer supplied one.
    emitEvent(std::make_shared<InvoiceCreatedEvent>(
        request->requestId,
        InvoiceCreatedEventFields{
            .walletId = request->walletId,
            .invoiceId = "",
            .amount = request->amount,
            .success = false,
            .error = "Creating an invoice for wallet " + request->walletId + " failed: " + *failure}));
    co_return;
  }
  logger_.info("Invoice created: " + answer->invoiceId + " success=" + (answer->success ? "true" : "false"));
  // Everything but the request id is taken from the answer, including the wallet id and, on a
  // refusal, the partner's own error text without a prefix.
  emitEvent(std::make_shared<InvoiceCreatedEvent>(request->requestId,
                                                  InvoiceCreatedEventFields{.walletId = answer->walletId,
                                                                            .invoiceId = answer->invoiceId,
                                                                            .addresses = answer->addresses,
                                                                            .amount = answer->amount,
                                                                            .description = answer->description,
                                                                            .expiresAt = answer->expiresAt,
                                                                            .success = answer->success,
                                                                            .error = answer->error}));
}

// Starts the check and returns without waiting for it. A function set in the configuration takes
// the place of the built-in check; the two never both run.
void WalletCoordinatorActor::startInvoiceSettlementCheck(std::string walletId, std::string txid,
                                                         std::string networkStatus) {
  if (config_.payInvoiceOfHeldPayment) {
    config_.payInvoiceOfHeldPayment(std::move(walletId), std::move(txid), std::move(networkStatus));
    return;
  }
  // Nobody looks at the returned future, so payInvoiceOfHeldPayment has to report its own
  // failures, which it does with a warning.
  unawaited(payInvoiceOfHeldPayment(std::move(walletId), std::move(txid), std::move(networkStatus)));
}

// The strings are taken by value because the caller does not wait: the coroutine frame must own
// them across the suspensions.
Future<void> WalletCoordinatorActor::payInvoiceOfHeldPayment(std::string walletId, std::string txid,
                                                             std::string networkStatus) {
  auto keepAlive = shared_from_this();
  std::optional<std::string> failure;
  try {
    std::shared_ptr<ReadModelStorage> storage = config_.storage;
    // Asking for pending invoices only makes repeated reports harmless: once an invoice is stored
    // as paid, a later report of the same transaction no longer finds it.
    Future<std::vector<InvoiceReadModel>> listing = storage->listInvoices(InvoiceStatus::pending, walletId);
    const std::vector<InvoiceReadModel> pending = co_await listing;
    if (pending.empty()) co_return;
    Future<TransactionAddresses> linking = storage->getTransactionAddresses(walletId, txid);
    const TransactionAddresses links = co_await linking;
    if (links.outputs.empty()) co_return;
    // A transaction may pay one address several times.
    std::map<std::string, BigInt> receivedPerAddress;
    // A new map entry starts at zero, so links add up per address: 400 and 600 to A become 1000.
    for (const TransactionAddressLink& link : links.outputs) receivedPerAddress[link.address] += link.amount;
    // The order of the listing decides which invoice is settled when the payment would cover
    // several.
    for (const InvoiceReadModel& invoice : pending) {
      const std::vector<std::string> addresses = settlementAddresses(invoice);
      // With no address to look up, received would stay zero, and an invoice with nothing due
      // would pass the comparison below as paid.
      if (addresses.empty()) continue;
      BigInt received;
      std::vector<std::string> paid;
      // Walking the invoice's addresses, not the links, puts the paid ones in the invoice's order
      // and leaves out receipts on addresses it does not name.
      for (const std::string& address : addresses) {
        auto found = receivedPerAddress.find(address);
        if (found == receivedPerAddress.end()) continue;
        received += found->second;
        paid.push_back(address);
      }
      // The total is compared, not each address by itself: 15 on A and 15 on C pay an invoice of
      // 30 over A, B and C. Paying more is accepted; 999 of 1000 is not.
      if (received < amountDue(invoice)) continue;
      logger_.info("Invoice " + invoice.invoiceId + " is paid by " + txid + ", which the network reports " +
                   networkStatus);
      // Checked only once there is an invoice to settle, so a configuration without an invoice
      // coordinator fails no earlier. The throw lands in the catch below and becomes the warning.
      if (!config_.invoiceCoordinator) throw StateError("The invoice coordinator is not running");
      // One transaction settles at most one invoice.
      config_.invoiceCoordinator->tell(std::make_shared<MarkInvoicePaidMessage>(MarkInvoicePaidMessageFields{
          .invoiceId = invoice.invoiceId, .txid = txid, .invoicePaidAmount = received, .addresses = paid}));
      co_return;
    }
  } catch (const std::exception& e) {
    failure = errorText(e);
  }
  if (failure) {
    // A failed check ends here: no event is published and the invoice is left as it was.
    logger_.warning("Could not settle the invoice " + txid + " pays in wallet " + walletId + ": " + *failure,
                    *failure);
  }
}

}  // namespace qm::wallet::coordinator
