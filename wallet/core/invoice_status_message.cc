/*
 * Derives the reply's correlation id and metadata from the fields while they are still whole; the
 * fields are moved only afterwards, because ReplyOf is the first base class and is initialized
 * first.
 */
#include "wallet/core/invoice_status_message.h"

#include <utility>

namespace qm::wallet {

namespace {

ActorResponseOptions statusOptions(const InvoiceStatusFields& f) {
  ValueMapBuilder metadata;
  metadata.set("invoiceId", Value(f.invoiceId)).set("status", Value(enumText(f.status)));
  return ActorResponseOptions{.correlationId = "invoice-status-" + f.invoiceId,
                              .metadata = std::move(metadata).build()};
}

}  // namespace

InvoiceStatusMessage::InvoiceStatusMessage(InvoiceStatusFields fields)
    : ReplyOf(statusOptions(fields)), InvoiceStatusFields(std::move(fields)) {}

}  // namespace qm::wallet
