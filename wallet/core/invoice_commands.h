#pragma once

// The three commands of an invoice's aggregate: create the invoice, record
// its payment, and expire it once its time is up. Commands are actor
// messages and are never journaled.
//
// Each class is declared once with the runtime's message-family idiom:
// `final`, deriving from `runtime::CommandOf<Class, InvoiceCommand>` and from
// a plain struct of its fields (`<Class>Fields`), so the fields are the
// command's own public members, built with designated initializers:
//
//   auto c = std::make_shared<MarkInvoicePaidCommand>(
//       invoiceId, MarkInvoicePaidFields{.txid = txid, .amountReceived = 5000});
//
// Lists and maps are held by value (output specifications are immutable and
// shared), so a command never sees later changes of what its sender handed
// in. From `runtime::Command` every command has a "cmd_" + UUID v4 id unless
// the options give one, its creation time and a metadata map.

#include <optional>
#include <string>
#include <vector>

#include "platform/log/datetime.h"
#include "platform/log/duration.h"
#include "platform/value/bigint.h"
#include "platform/value/value.h"
#include "runtime/command.h"
#include "runtime/message_family.h"
#include "wallet/model/invoice_output_spec.h"

namespace qm::wallet {

class InvoiceCommand : public runtime::Command {
 public:
  explicit InvoiceCommand(std::string invoiceId, runtime::CommandOptions options = {});

  // The invoice, which is also the id of the aggregate addressed.
  const std::string& invoiceId() const { return invoiceId_; }
  // The command's class name ("CreateInvoiceCommand").
  std::string commandType() const { return typeName(); }

  // "<commandType>(commandId: <id>, invoiceId: <invoiceId>, timestamp:
  // <creation time>)".
  std::string toString() const override;

 private:
  std::string invoiceId_;
};

// Declares `<Name>Command` over `<Name>Fields`.
#define QM_INVOICE_COMMAND(Name)                                                                               \
  class Name##Command final : public runtime::CommandOf<Name##Command, InvoiceCommand>, public Name##Fields {  \
   public:                                                                                                   \
    using Fields = Name##Fields;                                                                             \
    Name##Command(std::string invoiceId, Fields fields = {}, runtime::CommandOptions options = {})           \
        : CommandOf(std::move(invoiceId), std::move(options)), Fields(std::move(fields)) {}                  \
  };

struct CreateInvoiceFields {
  std::string walletId = {};
  // The addresses to be paid when the invoice has no output specifications.
  std::vector<std::string> addresses = {};
  BigInt amount = {};
  // What the invoice wants paid, output by output; may be empty.
  std::vector<OutputSpecPtr> outputs = {};
  std::optional<std::string> description = std::nullopt;
  // The invoice expires this long after its creation.
  Duration expiresIn = {};
  // The caller's metadata: a map with text keys, or none.
  std::optional<Value> metadata = std::nullopt;
};
// Create the invoice. `metadata` names the invoice's own metadata here; the
// envelope's stays reachable as LocalMessage::metadata().
class CreateInvoiceCommand final : public runtime::CommandOf<CreateInvoiceCommand, InvoiceCommand>,
                                   public CreateInvoiceFields {
 public:
  using Fields = CreateInvoiceFields;
  using CreateInvoiceFields::metadata;
  CreateInvoiceCommand(std::string invoiceId, Fields fields = {}, runtime::CommandOptions options = {})
      : CommandOf(std::move(invoiceId), std::move(options)), Fields(std::move(fields)) {}
};

struct MarkInvoicePaidFields {
  std::string txid = {};
  BigInt amountReceived = {};
  std::vector<std::string> addressesPaidTo = {};
  DateTime paidAt = {};
};
// Record the payment of the invoice.
QM_INVOICE_COMMAND(MarkInvoicePaid)

struct ExpireInvoiceFields {};
// Mark the invoice expired.
QM_INVOICE_COMMAND(ExpireInvoice)

#undef QM_INVOICE_COMMAND

}  // namespace qm::wallet
