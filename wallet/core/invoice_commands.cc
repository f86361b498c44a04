/*
 * Adds the invoice id to the runtime's command and prints it with the envelope's values.
 */
#include "wallet/core/invoice_commands.h"

namespace qm::wallet {

InvoiceCommand::InvoiceCommand(std::string invoiceId, runtime::CommandOptions options)
    : runtime::Command(std::move(options)), invoiceId_(std::move(invoiceId)) {}

std::string InvoiceCommand::toString() const {
  // commandType() gives the concrete class's name, so one format serves each command.
  return commandType() + "(commandId: " + commandId() + ", invoiceId: " + invoiceId_ +
         ", timestamp: " + timestamp().toIso8601String() + ")";
}

}  // namespace qm::wallet
