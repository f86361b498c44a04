/*
 * Builds the reply's correlation id and metadata from the invoice id, and totals what the invoice
 * asks for.
 */
#include "wallet/core/invoice_check_messages.h"

#include <utility>

namespace qm::wallet {

namespace {

ActorResponseOptions detailsOptions(const InvoiceDetailsFields& f) {
  ValueMapBuilder metadata;
  metadata.set("invoiceId", Value(f.invoiceId));
  return ActorResponseOptions{.correlationId = "invoice-details-" + f.invoiceId,
                              .metadata = std::move(metadata).build()};
}

}  // namespace

// ReplyOf is the first base, so detailsOptions reads the id before the move empties it.
InvoiceDetailsResponse::InvoiceDetailsResponse(InvoiceDetailsFields fields)
    : ReplyOf(detailsOptions(fields)), InvoiceDetailsFields(std::move(fields)) {}

BigInt InvoiceDetailsResponse::effectiveAmount() const {
  if (!outputs || outputs->empty()) return amount;
  BigInt sum;
  for (const OutputSpecPtr& spec : *outputs) {
    // Null entries add nothing; a list of only nulls gives 0, not amount.
    if (spec) sum = sum + spec->amount();
  }
  return sum;
}

}  // namespace qm::wallet
