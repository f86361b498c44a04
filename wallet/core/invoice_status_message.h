#pragma once

// `InvoiceStatusMessage`: where an invoice stands after a command, as its
// aggregate (and the invoice coordinator, passing it on) answers the
// command's sender.
//
// Declared as a runtime::ReplyOf over ActorResponse with a plain struct of
// its fields. Its correlation id is "invoice-status-" + the invoice id, so
// every answer about one invoice matches whatever envelope it came in; its
// metadata is given at construction: "invoiceId", then "status" in the
// status's text form ("InvoiceStatus.paid"). `message` says what happened
// ("Invoice created", "Command failed: <error>"); `error` is set on failure
// only, as the error's text form.

#include <optional>
#include <string>

#include "platform/log/datetime.h"
#include "runtime/message_family.h"
#include "wallet/core/actor_response.h"
#include "wallet/model/invoice_state.h"

namespace qm::wallet {

struct InvoiceStatusFields {
  std::string invoiceId = {};
  InvoiceStatus status = InvoiceStatus::pending;
  std::optional<DateTime> paidAt = std::nullopt;
  std::optional<std::string> txid = std::nullopt;
  std::string message = {};
  bool success = true;
  std::optional<std::string> error = std::nullopt;
};

class InvoiceStatusMessage final : public runtime::ReplyOf<InvoiceStatusMessage, ActorResponse>,
                                   public InvoiceStatusFields {
 public:
  explicit InvoiceStatusMessage(InvoiceStatusFields fields);
};

}  // namespace qm::wallet
