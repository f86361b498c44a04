#pragma once

// The invoice coordinator's own messages (the coordinator is
// invoice_coordinator_actor.h): create an invoice for a wallet, mark one
// paid, and the answer to a creation. The question about one invoice and its
// answer (`CheckInvoiceMessage`, `InvoiceDetailsResponse`) live in
// wallet/core, since the chain side sends them too; a payment's answer is the
// invoice aggregate's `InvoiceStatusMessage`.
//
// Each class is declared once with the runtime's message-family idiom over a
// plain struct of its fields. Lists and maps are held by value, so a message
// never sees later changes of what its sender handed in.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/datetime.h"
#include "platform/log/duration.h"
#include "platform/value/bigint.h"
#include "platform/value/value.h"
#include "runtime/message_family.h"
#include "wallet/core/actor_response.h"
#include "wallet/model/invoice_output_spec.h"
#include "wallet/model/key_path.h"

namespace qm::wallet {

struct CreateInvoiceMessageFields {
  std::string walletId = {};
  BigInt amount = {};
  std::optional<std::string> description = std::nullopt;
  // The invoice expires this long after its creation.
  Duration expiresIn = {};
  // How many receiving addresses the invoice gets; fewer than one still gets
  // one.
  std::int64_t addressCount = 1;
};
// Asks for a new invoice; answered with an `InvoiceCreatedMessage`.
class CreateInvoiceMessage final : public runtime::QueryOf<CreateInvoiceMessage>, public CreateInvoiceMessageFields {
 public:
  using Fields = CreateInvoiceMessageFields;
  explicit CreateInvoiceMessage(CreateInvoiceMessageFields fields) : CreateInvoiceMessageFields(std::move(fields)) {}
};

struct MarkInvoicePaidMessageFields {
  std::string invoiceId = {};
  // The paying transaction.
  std::string txid = {};
  BigInt invoicePaidAmount = {};
  // The invoice's receiving addresses that the transaction pays.
  std::vector<std::string> addresses = {};
};
// Records the payment of an invoice; answered with the invoice aggregate's
// `InvoiceStatusMessage`.
class MarkInvoicePaidMessage final : public runtime::QueryOf<MarkInvoicePaidMessage>,
                                     public MarkInvoicePaidMessageFields {
 public:
  using Fields = MarkInvoicePaidMessageFields;
  // `paidAt` is the loop's current time.
  explicit MarkInvoicePaidMessage(MarkInvoicePaidMessageFields fields);
  DateTime paidAt;
};

struct InvoiceCreatedMessageFields {
  std::string invoiceId = {};
  std::string walletId = {};
  std::vector<std::string> addresses = {};
  BigInt amount = {};
  // What the invoice wants paid, output by output; none on a failure.
  std::optional<std::vector<OutputSpecPtr>> outputs = std::nullopt;
  // The addresses the wallet issued for the invoice, with their key paths.
  std::vector<IssuedAddress> issuedAddresses = {};
  std::optional<std::string> description = std::nullopt;
  DateTime createdAt = {};
  std::optional<DateTime> expiresAt = std::nullopt;
  bool success = false;
  std::optional<std::string> error = std::nullopt;
  // A map with text keys, or none.
  std::optional<ValueMap> customMetadata = std::nullopt;
};
// Correlation id "invoice-created-" + the invoice id; metadata "invoiceId",
// "walletId", then every entry of `customMetadata`.
class InvoiceCreatedMessage final : public runtime::ReplyOf<InvoiceCreatedMessage, ActorResponse>,
                                    public InvoiceCreatedMessageFields {
 public:
  using Fields = InvoiceCreatedMessageFields;
  explicit InvoiceCreatedMessage(InvoiceCreatedMessageFields fields);
};

}  // namespace qm::wallet
