#pragma once

// `InvoiceEntity`: the wallet database's row of one invoice (collection
// "InvoiceEntity"), the stored form of `InvoiceReadModel`. The invoice id is
// the natural key (unique index "invoiceId", no replace): writers look the
// row up and write again under the found id.
//
// Stored properties (alphabetical, numbered from 0): addressesJson, amount,
// amountReceived (optional), createdAt, description (optional), expiresAt
// (optional), invoiceId, metadataJson (optional), outputsJson (optional),
// paidAt (optional), paymentTxid (optional), status, walletId.
//
// Stored forms: the addresses joined by "," (not JSON despite the name; the
// empty text for none); amounts as decimal text; the status by name (a name
// of no status reads as pending); the metadata as JSON object text ("{}" for
// none; absent, empty or "{}" read as an empty map); the output
// specifications as JSON text of a list of their map forms, absent when the
// invoice names none.
//
// JSON form (the wallet backup): every field but id in declared order, null
// for absent values.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/db/collection.h"
#include "platform/log/datetime.h"
#include "platform/value/value.h"
#include "wallet/model/invoice_state.h"

namespace qm::wallet {

struct InvoiceEntity {
  static constexpr const char* kIndexInvoiceId = "invoiceId";
  static constexpr const char* kIndexWalletId = "walletId";
  static constexpr const char* kIndexStatus = "status";
  static constexpr const char* kIndexCreatedAt = "createdAt";

  std::int64_t id = db::kAutoIncrement;
  std::string invoiceId = {};
  std::string walletId = {};
  std::string addressesJson = {};
  std::string amount = {};
  std::optional<std::string> description = {};
  std::string status = {};
  DateTime createdAt = {};
  std::optional<DateTime> expiresAt = {};
  std::optional<DateTime> paidAt = {};
  std::optional<std::string> paymentTxid = {};
  std::optional<std::string> amountReceived = {};
  std::optional<std::string> metadataJson = {};
  std::optional<std::string> outputsJson = {};

  static const db::CollectionSchema& schema();
  static const db::EntityType<InvoiceEntity>& entityType();

  // A new row (no id) of an invoice. ArgumentError when its metadata holds
  // a value JSON cannot carry (bytes, NaN).
  static InvoiceEntity fromDomain(const InvoiceReadModel& model);
  // The invoice of this row. FormatError for an amount that is not decimal
  // text or metadata or outputs that are not JSON; TypeError for metadata
  // that is not a JSON object or outputs that are not a list of maps; the
  // errors of InvoiceOutputSpec::fromMap for an output map it refuses.
  InvoiceReadModel toDomain() const;

  // The JSON form: "invoiceId", "walletId", "addressesJson", "amount",
  // "description", "status", "createdAt", "expiresAt", "paidAt",
  // "paymentTxid", "amountReceived", "metadataJson", "outputsJson".
  Value toJson() const;
  // A new row (no id) from its JSON form. TypeError for a missing or
  // mistyped "invoiceId", "walletId", "addressesJson", "amount", "status" or
  // "createdAt", or a mistyped optional key (absent or null read as
  // absent); FormatError for a date-time that does not parse.
  static InvoiceEntity fromJson(const Value& json);

  bool operator==(const InvoiceEntity&) const = default;
};

// The collection of invoice rows of an open wallet database;
// MissingCollectionError when it was not opened with it.
db::Collection<InvoiceEntity> invoiceEntitys(db::Database& database);

}  // namespace qm::wallet
