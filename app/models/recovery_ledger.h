#pragma once

// `RecoveryLedger`: the replace-by-key record, in the identity database, of
// what wallets rebuilt from their keys need to find their coins again: for
// each payment sent, the derivation of the payee's address; for each payment
// received to a derived key, the derivations of the receiving keys; for each
// locked coin, the locking transaction. It travels in every backup and is
// replayed after a restore. Static operations on an open identity database;
// no state of its own.
//
// It lives beside the payment records, not with the backup services above
// them, because every payment writer writes its entry in the very write
// transaction that stores the payment, and the identity database runs its
// backfill each time it is opened.
//
// Every write runs in a write transaction of the database and joins the
// caller's when there is one (runtime::DbWriteScope), so a payment row and
// its entry are stored or rolled back together. Writing an entry whose key
// is stored keeps that row's id and first `createdAt` and replaces the rest.
//
// Entry JSON (compact): "v" (1), "kind", the kind's members, "at" (the
// entry's `createdAt` in UTC, ISO 8601).
//   send, to an identity key: "paymentId", "txid" (when known), "sats",
//     "via": "viruduz", "to": {"identityKey"}, "derivation":
//     {"derivationPrefix", "derivationSuffix", "address"}, "status",
//     "description" (when present).
//   send, offline: the same with "via": "offline", "to": {"peerId"} and the
//     stored derivation object with "address" set to the send's address.
//   recv: "paymentId", "txid" (when not empty), "sats" (the amount that
//     reached the wallet), "derivations" (each with its anchor context when
//     one is known), "via" ("viruduz" for message-box receipts, else
//     "offline"), "from": {"identityKey"} or {"peerId"} (the sender, else the
//     listener), "description" (when present).
//   lock: "txid", "sats", "lockHeight", "ownerAddress", "network", "beef".
//
// A payment whose stored derivations cannot be decoded still stores: its
// entry is skipped with a warning, so one bad row never loses a payment nor
// blocks the backfill of every other entry.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "app/models/offline_payment_send.h"
#include "app/models/payment_received.h"
#include "app/models/recovery_entry.h"
#include "app/models/viru_duz_send.h"
#include "platform/async/future.h"
#include "wallet/model/type42_derivation.h"

namespace qm::db {
class Database;
}

namespace qm::app {

class RecoveryLedger {
 public:
  // The send entry of a payment made to an identity key.
  static Future<void> putViruDuzSend(std::shared_ptr<db::Database> database, ViruDuzSend row);
  // The send entry of an offline payment; none (with a warning) when its
  // derivation is not a JSON object.
  static Future<void> putOfflineSend(std::shared_ptr<db::Database> database, OfflinePaymentSend row);
  // The recv entry of a received payment when its derivations yield at least
  // one; none without derivations, and none (with a warning) when they are
  // not a JSON list. Elements that are not derivations are skipped.
  static Future<void> putReceived(std::shared_ptr<db::Database> database, PaymentReceived row);
  // The lock entry of coins locked until `lockHeight`, created `now`.
  static Future<void> putLock(std::shared_ptr<db::Database> database, std::string beef, std::int64_t lockHeight,
                              std::string network, std::string ownerAddress, std::int64_t sats, std::string txid,
                              DateTime now);

  // Writes, in one write transaction, the entries missing for stored
  // received payments with derivations, then for sends to identity keys,
  // then for offline sends, each in row order. Completes with the number of
  // entries added; logs "[RecoveryLedger] backfilled N entries" unless
  // nothing was missing (then it writes nothing and completes with 0).
  static Future<std::int64_t> backfill(std::shared_ptr<db::Database> database);

  static std::string sentKey(std::string_view paymentId);
  static std::string receivedKey(std::string_view paymentId);
  static std::string lockKey(std::string_view txid);

  // The synchronous writers behind the operations above, for code already
  // inside a write transaction of `database`. True when an entry was written.
  // `keyKnownAbsent`: the caller knows, inside this transaction, that no
  // entry of the key is stored, so the lookup is skipped.
  static bool writeViruDuzSend(db::Database& database, const ViruDuzSend& row, bool keyKnownAbsent = false);
  static bool writeOfflineSend(db::Database& database, const OfflinePaymentSend& row, bool keyKnownAbsent = false);
  static bool writeReceived(db::Database& database, const PaymentReceived& row, bool keyKnownAbsent = false);

 private:
  // Writes the entry of `key`: `body` holds "v", "kind" and the kind's
  // members; "at" is added from the kept creation time.
  static void put(db::Database& database, const std::string& key, RecoveryEntryKind kind, DateTime createdAt,
                  ValueMapBuilder body, bool keyKnownAbsent = false);
  // The same with the body already written as JSON text, without its
  // closing brace: put appends "at" and closes it.
  static void putJson(db::Database& database, const std::string& key, RecoveryEntryKind kind, DateTime createdAt,
                      std::string openBody, bool keyKnownAbsent);
  // The derivation with its anchor context filled in from the first stored
  // payment anchor of its key (any network) when it has none.
  static wallet::Type42Derivation withContext(db::Database& database, const wallet::Type42Derivation& derivation);
};

}  // namespace qm::app
