#pragma once

// `InvoiceState`: the state of the event-sourced invoice aggregate, with
// `InvoiceStatus`; and `InvoiceReadModel`, the read-model row of an invoice.
// Both are values: changes are copies (`copyWith`).

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/log/datetime.h"
#include "platform/value/bigint.h"
#include "platform/value/freeze.h"
#include "platform/value/value.h"
#include "wallet/model/clearable.h"
#include "wallet/model/enum.h"
#include "wallet/model/invoice_output_spec.h"

namespace qm::wallet {

// Stored by name; the text form ("InvoiceStatus.paid") is the "status" the
// invoice actor's status message carries.
QM_ENUM(InvoiceStatus, pending, paid, expired, cancelled)

struct InvoiceState {
  std::string invoiceId;
  bool isCreated = false;
  std::string walletId;  // empty in the empty state
  std::vector<std::string> addresses;
  BigInt amount;
  std::optional<std::vector<OutputSpecPtr>> outputs;
  std::optional<std::string> description;
  InvoiceStatus status = InvoiceStatus::pending;
  DateTime createdAt;
  std::optional<DateTime> expiresAt;
  std::optional<DateTime> paidAt;
  std::optional<std::string> paymentTxid;
  std::optional<BigInt> amountReceived;
  FrozenMap metadata;
  std::int64_t version = 0;
  DateTime lastModified;

  // Not created, pending, no addresses, amount 0, no outputs, empty metadata,
  // version 0, empty walletId, createdAt and lastModified the loop's time.
  static InvoiceState empty(std::string invoiceId);

  // The first six replace when given (none keeps); the others replace when
  // given, even as none (std::nullopt clears), and keep when left out.
  struct Changes {
    std::optional<std::vector<std::string>> addresses = {};
    std::optional<BigInt> amount = {};
    std::optional<DateTime> createdAt = {};
    std::optional<bool> isCreated = {};
    std::optional<FrozenMap> metadata = {};
    std::optional<std::string> walletId = {};
    Clearable<BigInt> amountReceived = {};
    Clearable<std::string> description = {};
    Clearable<DateTime> expiresAt = {};
    Clearable<std::vector<OutputSpecPtr>> outputs = {};
    Clearable<DateTime> paidAt = {};
    Clearable<std::string> paymentTxid = {};
  };
  // lastModified, status and version always replaced; invoiceId never changes.
  InvoiceState copyWith(DateTime lastModified, InvoiceStatus status, std::int64_t version,
                        const Changes& changes) const;
  InvoiceState copyWith(DateTime lastModified, InvoiceStatus status, std::int64_t version) const;

  // True when expiresAt is set and the loop's current time is after it.
  bool isExpired() const;
};

struct InvoiceReadModel {
  std::string invoiceId;
  std::string walletId;
  std::vector<std::string> addresses;
  BigInt amount;
  std::optional<std::vector<OutputSpecPtr>> outputs;
  std::optional<std::string> description;
  InvoiceStatus status = InvoiceStatus::pending;
  DateTime createdAt;
  std::optional<DateTime> expiresAt;
  std::optional<DateTime> paidAt;
  std::optional<std::string> txid;
  std::optional<BigInt> amountReceived;
  Value metadata = Value::emptyMap();  // a map; empty when the invoice had none

  // The sum of the outputs' amounts when outputs are set (0 for none of
  // them), otherwise amount.
  BigInt totalAmount() const;

  // Each replaces when given; none keeps.
  struct Changes {
    std::optional<BigInt> amountReceived = {};
    std::optional<DateTime> paidAt = {};
    std::optional<std::string> txid = {};
  };
  // status always replaced; the other fields never change.
  InvoiceReadModel copyWith(InvoiceStatus status, const Changes& changes) const;
  InvoiceReadModel copyWith(InvoiceStatus status) const;
};

}  // namespace qm::wallet
