#pragma once

// `ViruDuzSend`: the payer's row of one payment made to another user's
// identity key (collection "ViruDuzSend" of the identity database): the
// wallet pays an address derived from the payee's key with a two-part
// invoice number, broadcasts the transaction itself, then delivers a payment
// token to the payee's message box.
//
// Statuses (plain texts, compared exactly): "built" (the wallet built and
// recorded the transaction; the next pass broadcasts it), "broadcast" (the
// next pass delivers the token), "delivered" (final once the token named its
// output), "failed" (the network refused it; final). A failed step that is
// not a refusal keeps the status and records `lastError`, so the next pass
// repeats it.
//
// Identity: `paymentId`, on a unique index that replaces the older row.
// Stored properties (alphabetical, numbered 0 to 18): address, amountSats,
// beefBase64, createdAt, deliveredAt, derivationPrefix, derivationSuffix,
// description, lastError, messageId, networkStatus, networkType,
// outputIndexed, paymentId, recipientIdentityKey, status, txid, updatedAt,
// walletId.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/future.h"
#include "platform/db/collection.h"
#include "platform/log/datetime.h"

namespace qm::db {
class Database;
}

namespace qm::app {

struct ViruDuzSend {
  static constexpr const char* kIndexPaymentId = "paymentId";
  static constexpr const char* kIndexRecipientIdentityKey = "recipientIdentityKey";
  static constexpr const char* kIndexTxid = "txid";
  static constexpr const char* kIndexStatus = "status";

  static constexpr std::string_view kStatusBuilt = "built";
  static constexpr std::string_view kStatusBroadcast = "broadcast";
  static constexpr std::string_view kStatusDelivered = "delivered";
  static constexpr std::string_view kStatusFailed = "failed";

  // `lastError` when the wallet gives no text of its own.
  static constexpr std::string_view kErrorRejected = "Rejected by the network";
  static constexpr std::string_view kErrorNotBroadcast = "Not broadcast yet";
  static constexpr std::string_view kErrorBeefUnavailable = "The payment BEEF is not available";

  std::int64_t id = db::kAutoIncrement;
  std::string paymentId = {};
  // 66 lower-case hex digits (compressed public key).
  std::string recipientIdentityKey = {};
  std::string walletId = {};
  std::string networkType = {};
  std::int64_t amountSats = 0;
  std::optional<std::string> description = {};
  std::string derivationPrefix = {};
  std::string derivationSuffix = {};
  std::string address = {};
  std::optional<std::string> txid = {};
  std::optional<std::string> beefBase64 = {};
  std::string status = {};
  std::optional<std::string> networkStatus = {};
  std::optional<std::string> messageId = {};
  bool outputIndexed = false;
  std::optional<std::string> lastError = {};
  DateTime createdAt = {};
  DateTime updatedAt = {};
  std::optional<DateTime> deliveredAt = {};

  // A new "built" row made at `now`: createdAt = updatedAt = now, output not
  // indexed, no message id, delivery time, error or network status.
  static ViruDuzSend built(ViruDuzSend payment, DateTime now);

  // The outcome of a broadcast. A reported network status replaces the
  // stored one (a report without one keeps it). Success: "broadcast", no
  // error. "REJECTED": "failed" with the wallet's error, else "Rejected by
  // the network". Otherwise the status stays and `lastError` is the
  // wallet's error, else "Not broadcast yet".
  void applyBroadcast(bool success, const std::optional<std::string>& reportedStatus,
                      const std::optional<std::string>& error);
  // The token is in the payee's message box: "delivered", output indexed, no
  // error, the BEEF dropped (a later delivery exports it again).
  void markDelivered(std::string deliveredMessageId, DateTime now);
  // A delivery needs the BEEF exported again from the wallet.
  bool needsBeefExport() const { return !beefBase64 || beefBase64->empty(); }

  // Whether the next pass works on it: "built" or "broadcast", or "delivered"
  // without the output named.
  bool isUnfinished() const;
  bool needsRedelivery() const { return status == kStatusDelivered && !outputIndexed; }
  // Whether the row belongs to `network` (canonical names compared).
  bool isOn(std::string_view network) const;

  static const db::CollectionSchema& schema();
  static const db::EntityType<ViruDuzSend>& entityType();

  // Where-clause on the unique "paymentId" index (at most one row).
  static db::Query paymentIdEqualTo(const db::Collection<ViruDuzSend>& c, const std::string& paymentId);
  // Filters, case-sensitive.
  static db::Query statusEqualTo(db::Query q, const std::string& status);
  static db::Query outputIndexedEqualTo(db::Query q, bool outputIndexed);
  static db::Query txidEqualTo(db::Query q, const std::string& txid);

  // Sets `updatedAt` to `now` and stores the row with its recovery entry in
  // one write transaction, joining the caller's. Completes with the stored
  // row (its id set); on failure neither is written.
  static Future<ViruDuzSend> store(std::shared_ptr<db::Database> database, ViruDuzSend row, DateTime now);

  bool operator==(const ViruDuzSend&) const = default;
};

// The sends of an open identity database; MissingCollectionError when it was
// not opened with them.
db::Collection<ViruDuzSend> viruDuzSends(db::Database& database);

}  // namespace qm::app
