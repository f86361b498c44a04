/*
 * Builds the two messages whose constructors do more than store their fields: one stamps the
 * current actor time, the other derives its reply options from the invoice's ids and custom
 * metadata before it takes the fields over.
 */
#include "wallet/actors/invoice_coordinator_messages.h"

#include <utility>

#include "runtime/actor_message.h"

namespace qm::wallet {

namespace invoice_coordinator_messages_detail {

ActorResponseOptions createdOptions(const InvoiceCreatedMessageFields& f) {
  ValueMapBuilder metadata;
  metadata.set("invoiceId", Value(f.invoiceId)).set("walletId", Value(f.walletId));
  if (f.customMetadata) {
    for (const auto& [key, value] : *f.customMetadata) metadata.set(key, value);
  }
  return ActorResponseOptions{.correlationId = "invoice-created-" + f.invoiceId,
                              .metadata = std::move(metadata).build()};
}

}  // namespace invoice_coordinator_messages_detail

MarkInvoicePaidMessage::MarkInvoicePaidMessage(MarkInvoicePaidMessageFields fields)
    : MarkInvoicePaidMessageFields(std::move(fields)), paidAt(runtime::actorNow()) {}

// Bases are initialized in declaration order, so the options are read from `fields` before the
// second base moves it away.
InvoiceCreatedMessage::InvoiceCreatedMessage(InvoiceCreatedMessageFields fields)
    : ReplyOf(invoice_coordinator_messages_detail::createdOptions(fields)),
      InvoiceCreatedMessageFields(std::move(fields)) {}

}  // namespace qm::wallet
