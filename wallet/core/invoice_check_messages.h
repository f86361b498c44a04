#pragma once

// The invoice coordinator's question about one invoice and its answer.
// `CheckInvoiceMessage` asks for the invoice's details; the coordinator
// answers the message's sender (only when there is one) with an
// `InvoiceDetailsResponse`. They live beside the wallet's other cross-actor
// queries so that the chain side, which checks payments against invoices,
// can send and read them without depending on the actors.
//
// An unknown invoice is answered with success false, "Invoice not found",
// status pending, no addresses and amount 0.

#include <optional>
#include <string>
#include <vector>

#include "platform/log/datetime.h"
#include "platform/value/bigint.h"
#include "runtime/message_family.h"
#include "wallet/core/actor_response.h"
#include "wallet/model/invoice_output_spec.h"
#include "wallet/model/invoice_state.h"

namespace qm::wallet {

class CheckInvoiceMessage final : public runtime::QueryOf<CheckInvoiceMessage> {
 public:
  explicit CheckInvoiceMessage(std::string invoiceId) : invoiceId(std::move(invoiceId)) {}
  std::string invoiceId;
};

struct InvoiceDetailsFields {
  std::string invoiceId = {};
  std::optional<std::string> walletId = std::nullopt;
  std::vector<std::string> addresses = {};
  BigInt amount = {};
  // None when the invoice names no output specifications.
  std::optional<std::vector<OutputSpecPtr>> outputs = std::nullopt;
  std::optional<std::string> description = std::nullopt;
  InvoiceStatus status = InvoiceStatus::pending;
  std::optional<DateTime> expiresAt = std::nullopt;
  std::optional<std::string> paymentTxid = std::nullopt;
  bool success = false;
  std::optional<std::string> error = std::nullopt;
};

// Correlation id "invoice-details-" + the invoice id; metadata "invoiceId".
class InvoiceDetailsResponse final : public runtime::ReplyOf<InvoiceDetailsResponse, ActorResponse>,
                                     public InvoiceDetailsFields {
 public:
  explicit InvoiceDetailsResponse(InvoiceDetailsFields fields);

  // Whether the invoice was found (the same as success).
  bool found() const { return success; }
  // The sum of the output specifications' amounts when there are any,
  // otherwise the amount.
  BigInt effectiveAmount() const;
};

}  // namespace qm::wallet
