#pragma once

// `PaymentReceived`: one incoming payment that reached the application
// outside the wallet's own address scanning (collection "PaymentReceived" of
// the identity database): a payment token from another identity's message box
// ("brc100_viruduz") or an offline payment a peer left in the relay mailbox
// ("p2p_offline"). The row keeps what a new import attempt needs (BEEF,
// derivations), what the activity lists show, and what backups and the
// recovery ledger copy.
//
// Identity: `paymentId`, on a unique index that replaces the older row. An
// offline payment's id is chosen by its sender, so `store` (the one writing
// routine) refuses to let a row replace a stored row of another sender when
// either of the two came as an offline payment; a row of the same sender
// replaces its earlier one as the index says.
//
// Stored properties (alphabetical, numbered 0 to 20): beefHex,
// bellwakeMessageId, derivationIndex, derivationsJson, description,
// hasFailed, hostAmount, importError, imported, isImported, listenerPeerId,
// networkStatus, networkType, paymentId, receivedAt, recordingId,
// recordingTitle, senderPeerId, source, totalAmount, txid. `hasFailed` and
// `isImported` are derived: written with every store so queries can filter on
// them, never read back. A stored row without `source` reads the empty text
// (the constructor's "corvelle" holds only for records built in memory and
// for the JSON form).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/future.h"
#include "platform/db/collection.h"
#include "platform/log/datetime.h"
#include "platform/value/value.h"

namespace qm::db {
class Database;
}

namespace qm::app {

struct PaymentReceived {
  static constexpr const char* kIndexPaymentId = "paymentId";
  static constexpr const char* kIndexRecordingId = "recordingId";
  static constexpr const char* kIndexReceivedAt = "receivedAt";
  static constexpr const char* kIndexBellwakeMessageId = "bellwakeMessageId";

  // Values of `source`, compared exactly.
  static constexpr std::string_view kSourceViruDuz = "brc100_viruduz";
  static constexpr std::string_view kSourceOffline = "p2p_offline";
  static constexpr std::string_view kSourceCorvelle = "corvelle";

  std::int64_t id = db::kAutoIncrement;
  std::string paymentId = {};
  std::string recordingId = {};
  std::optional<std::string> recordingTitle = {};
  std::string listenerPeerId = {};
  std::int64_t totalAmount = 0;
  std::int64_t hostAmount = 0;
  std::int64_t derivationIndex = 0;
  std::string txid = {};
  DateTime receivedAt = {};
  bool imported = false;
  std::optional<std::string> importError = {};
  std::string beefHex = {};
  std::string source = std::string(kSourceCorvelle);
  std::optional<std::string> senderPeerId = {};
  std::optional<std::string> bellwakeMessageId = {};
  // A JSON array of derivation maps, kept as received.
  std::optional<std::string> derivationsJson = {};
  std::optional<std::string> description = {};
  std::optional<std::string> networkStatus = {};
  std::optional<std::string> networkType = {};

  // True exactly when an import error is recorded and the payment is not
  // imported.
  bool hasFailed() const { return importError.has_value() && !imported; }
  bool isImported() const { return imported; }

  // True when the canonical names of `networkType` (none counting as the
  // test network) and of `network` agree: "mainnet", "regtest", else
  // "testnet".
  bool isOn(std::string_view network) const;

  // A new row of an offline payment received at `receivedAt` (by default
  // now on the running loop's clock), held as local time:
  // source "p2p_offline", listener and sender both `senderPeerId`, both
  // amounts `amountSats`, derivation index 0, empty recording id, not
  // imported; the other optional fields none.
  static PaymentReceived fromOfflinePayment(std::int64_t amountSats, std::string beefHex,
                                            std::optional<std::string> description, std::string paymentId,
                                            std::string senderPeerId, std::string txid,
                                            std::optional<DateTime> receivedAt = std::nullopt);

  // The JSON form (backups): "paymentId", "recordingId", "recordingTitle"
  // (null when none), "listenerPeerId", "totalAmount", "hostAmount",
  // "derivationIndex", "txid", "beefHex", "receivedAt" (ISO 8601 as held),
  // "imported", "importError" (null when none), "source", then
  // "senderPeerId", "description", "bellwakeMessageId", "derivationsJson",
  // "networkStatus", "networkType" only when set. No id, no derived flags.
  Value toJson() const;
  // A new row (no id) from its JSON form. TypeError for a missing or
  // mistyped required key or a mistyped optional one; FormatError when
  // "receivedAt" is not ISO 8601. "imported" defaults to false and "source"
  // to "corvelle" when missing or null; unknown keys are ignored.
  static PaymentReceived fromJson(const Value& json);

  static const db::CollectionSchema& schema();
  static const db::EntityType<PaymentReceived>& entityType();

  // Where-clause on the unique "paymentId" index (at most one row).
  static db::Query paymentIdEqualTo(const db::Collection<PaymentReceived>& c, const std::string& paymentId);
  // Where-clause on the "bellwakeMessageId" index (rows may share it).
  static db::Query bellwakeMessageIdEqualTo(const db::Collection<PaymentReceived>& c, const std::string& messageId);
  // Filters, case-sensitive where texts.
  static db::Query sourceEqualTo(db::Query q, const std::string& source);
  static db::Query importedEqualTo(db::Query q, bool imported);
  static db::Query txidEqualTo(db::Query q, const std::string& txid);

  // Stores `row` and its recovery entry (when its derivations yield one) in
  // one write transaction, joining the caller's. Completes with the stored
  // row (its id set). StateError, with nothing written, when a stored row of
  // the same payment id comes from another sender and either row is an
  // offline payment; the stored row stays as it was.
  static Future<PaymentReceived> store(std::shared_ptr<db::Database> database, PaymentReceived row);

  bool operator==(const PaymentReceived&) const = default;
};

// The received payments of an open identity database; MissingCollectionError
// when it was not opened with them.
db::Collection<PaymentReceived> paymentReceiveds(db::Database& database);

}  // namespace qm::app
