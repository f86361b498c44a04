#pragma once

// `OfflinePaymentSend`: the payer's row of one offline payment (collection
// "OfflinePaymentSend" of the identity database): the wallet paid an address
// derived from the payee's payment anchor key, and the sealed payment waits
// in the payee's relay mailbox until the payee collects it. The payer may
// take the coins back (reclaim) while they wait.
//
// Statuses (plain texts, compared exactly; an unknown or missing one matches
// no rule): "built" and "broadcast" (handed off by the next advance),
// "handedOff" (waiting for the payee), "collected" (on the network, followed
// until confirmed), "confirmed", "failed", "reclaimed", "untracked".
// "confirmed", "failed", "untracked" and a settled "reclaimed" are final.
//
// An unsettled reclaim: "reclaimed" with `reclaimUnsettled` set, or with the
// waiting text as `lastError` (rows written before the flag existed, and
// backups without it). A status check only settles such a row: the payee's
// "collected" or "confirmed" wins, "failed" makes the reclaim final.
//
// Identity: `paymentId`, on a unique index that replaces the older row.
// Stored properties (alphabetical, numbered 0 to 17): address, amountSats,
// anchorPublicKey, beefBase64, createdAt, derivationJson, description,
// handedOffAt, lastError, networkStatus, networkType, paymentId,
// reclaimUnsettled, recipientPeerId, status, txid, updatedAt, walletId.
//
// Backup form (`toBackupJson`): "paymentId", "recipientPeerId", "walletId",
// "networkType", "amountSats", "description", "anchorPublicKey", "address",
// "derivationJson", "txid", "beefBase64", "status", "networkStatus",
// "lastError", "reclaimUnsettled", "createdAt", "updatedAt", "handedOffAt";
// absent values as null, times in UTC. A backup without "reclaimUnsettled"
// reads it as false, so such a row is judged by its `lastError` alone.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/async/future.h"
#include "platform/db/collection.h"
#include "platform/log/datetime.h"
#include "platform/log/duration.h"
#include "platform/value/value.h"
#include "wallet/model/enum.h"

namespace qm::db {
class Database;
}

namespace qm::app {

// The outcomes a status check or a reclaim writes into `status` by name.
QM_ENUM(OfflinePaymentSendStatus, built, broadcast, handedOff, collected, confirmed, failed, reclaimed, untracked)

// What a status check of the payment's transaction reported.
struct OfflineSendStatusReport {
  // The network status the wallet reported ("SEEN_ON_NETWORK", "MINED",
  // "REJECTED", "INPUT_SPENT", ...), when the report carries one.
  std::optional<std::string> networkStatus = {};
  // The wallet reports the transaction confirmed.
  bool confirmed = false;
  // The wallet has no record of the transaction.
  bool unknownToWallet = false;
  // The wallet's error text.
  std::optional<std::string> error = {};
};

struct OfflinePaymentSend {
  static constexpr const char* kIndexPaymentId = "paymentId";
  static constexpr const char* kIndexTxid = "txid";
  static constexpr const char* kIndexStatus = "status";

  static constexpr std::string_view kStatusBuilt = "built";
  static constexpr std::string_view kStatusBroadcast = "broadcast";
  static constexpr std::string_view kStatusHandedOff = "handedOff";
  static constexpr std::string_view kStatusCollected = "collected";
  static constexpr std::string_view kStatusConfirmed = "confirmed";
  static constexpr std::string_view kStatusFailed = "failed";
  static constexpr std::string_view kStatusReclaimed = "reclaimed";
  static constexpr std::string_view kStatusUntracked = "untracked";

  static constexpr std::string_view kErrorReclaimWaiting = "Reclaim sent; waiting for the network";
  static constexpr std::string_view kErrorInputSpent = "A coin it uses is already spent";
  static constexpr std::string_view kErrorRejected = "Rejected by the network";
  static constexpr std::string_view kErrorUntracked = "The wallet has no record of this payment";
  static constexpr std::string_view kErrorEncryptionPrefix = "Encryption failed: ";
  static constexpr std::string_view kErrorMailboxDelivery = "Mailbox delivery failed";
  static constexpr std::string_view kErrorReclaimFailed = "Reclaim failed";

  // A handed-off payment waiting longer than this is stranded.
  static constexpr Duration kStrandedAfter = Duration::seconds(259200);

  std::int64_t id = db::kAutoIncrement;
  std::string paymentId = {};
  std::string recipientPeerId = {};
  std::string walletId = {};
  std::string networkType = {};
  std::int64_t amountSats = 0;
  std::optional<std::string> description = {};
  std::string anchorPublicKey = {};
  std::string address = {};
  // A JSON object: the derivation of the destination (text values).
  std::string derivationJson = {};
  std::optional<std::string> txid = {};
  std::optional<std::string> beefBase64 = {};
  std::string status = {};
  std::optional<std::string> networkStatus = {};
  std::optional<std::string> lastError = {};
  bool reclaimUnsettled = false;
  DateTime createdAt = {};
  DateTime updatedAt = {};
  std::optional<DateTime> handedOffAt = {};

  // A new "built" row made at `now`: createdAt = updatedAt = now, no error,
  // network status, hand-off time or unsettled reclaim.
  static OfflinePaymentSend built(OfflinePaymentSend payment, DateTime now);

  // Whether the next advance hands it off: "built" or "broadcast".
  bool needsHandOff() const { return status == kStatusBuilt || status == kStatusBroadcast; }
  bool isUnsettledReclaim() const;
  // Whether start-up and each periodic pass resume it: handed off next,
  // followed by status checks, or an unsettled reclaim.
  bool isResumable() const;
  // Whether the row belongs to `network` (canonical names compared).
  bool isOn(std::string_view network) const;
  // Since when it waits for the payee: the hand-off, else the creation.
  DateTime waitingSince() const { return handedOffAt ? *handedOffAt : createdAt; }
  // A "handedOff" row waiting more than three days at `now`.
  bool isStranded(DateTime now) const;

  // The sealed message is in the payee's mailbox: "handedOff", no error,
  // the BEEF dropped.
  void markHandedOff(DateTime now);
  // A hand-off step failed; the status stays, so the next pass tries again.
  void markSealFailed(std::string_view error);
  void markDeliveryFailed();
  // The payer took the coins back: "reclaimed", the reclaim's network status
  // (possibly none), no error, unsettled unless the wallet reported success.
  void markReclaimed(std::optional<std::string> reclaimStatus, bool succeeded);
  void markReclaimFailed(const std::optional<std::string>& error);
  // Applies a status check (see the header comment for unsettled reclaims).
  // A reported network status replaces the stored one. Returns the outcome
  // the report gives, or none when it gives none (the status then stays).
  std::optional<OfflinePaymentSendStatus> applyStatusCheck(const OfflineSendStatusReport& report);

  Value toBackupJson() const;
  // TypeError for a missing or mistyped required key ("amountSats" must be
  // a whole number); FormatError for a time that is not ISO 8601.
  static OfflinePaymentSend fromBackupJson(const Value& json);

  static const db::CollectionSchema& schema();
  static const db::EntityType<OfflinePaymentSend>& entityType();

  // Where-clause on the unique "paymentId" index (at most one row).
  static db::Query paymentIdEqualTo(const db::Collection<OfflinePaymentSend>& c, const std::string& paymentId);
  // Filters, case-sensitive.
  static db::Query txidEqualTo(db::Query q, const std::string& txid);
  static db::Query recipientPeerIdEqualTo(db::Query q, const std::string& peerId);
  static db::Query statusEqualTo(db::Query q, const std::string& status);
  static db::Query lastErrorEqualTo(db::Query q, const std::string& lastError);
  static db::Query reclaimUnsettledEqualTo(db::Query q, bool reclaimUnsettled);
  // The rows start-up and each periodic pass resume (isResumable), of every
  // network: the caller keeps those of its own.
  static db::Query resumable(const db::Collection<OfflinePaymentSend>& c);
  // The "handedOff" rows of `network`, the longest waiting last (newest
  // waitingSince first).
  static std::vector<OfflinePaymentSend> waitingOn(const db::Collection<OfflinePaymentSend>& c,
                                                   std::string_view network);

  // Sets `updatedAt` to `now` and stores the row with its recovery entry in
  // one write transaction, joining the caller's. Completes with the stored
  // row (its id set); on failure neither is written.
  static Future<OfflinePaymentSend> store(std::shared_ptr<db::Database> database, OfflinePaymentSend row,
                                          DateTime now);

  bool operator==(const OfflinePaymentSend&) const = default;
};

// The offline sends of an open identity database; MissingCollectionError
// when it was not opened with them.
db::Collection<OfflinePaymentSend> offlinePaymentSends(db::Database& database);

}  // namespace qm::app
