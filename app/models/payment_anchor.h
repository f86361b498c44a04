#pragma once

// `PaymentAnchor`: one payment anchor key that this identity issued and
// published on one network (identity database, collection "PaymentAnchor").
//
// A row is the identity's current anchor on its network (isCurrent, no
// retiredAt), a wallet's own anchor (not current, no retiredAt) or a retired
// one (not current, retiredAt set). The same key has at most one row per
// network: the unique index "anchorPublicKey_networkType" replaces the older
// row, and the writers below look the row up first so that a key recorded
// again keeps its row. Keys are lower-cased before every lookup and write.
//
// Stored properties (alphabetical, numbered from 0): anchorContextHex,
// anchorPublicKey, createdAt, epoch, identityPublicKey, isCurrent,
// networkType, retiredAt (optional), walletId. A row stored without one of
// them reads the empty text, the smallest 64-bit integer (epoch), false
// (isCurrent) or 1970-01-01T00:00:00Z in local time (createdAt).

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/db/collection.h"
#include "platform/log/datetime.h"

namespace qm::db {
class Database;
}

namespace qm::app {

struct PaymentAnchor {
  static constexpr const char* kIndexKeyNetwork = "anchorPublicKey_networkType";
  static constexpr const char* kIndexIdentity = "identityPublicKey";
  static constexpr const char* kIndexWalletId = "walletId";
  static constexpr const char* kIndexIsCurrent = "isCurrent";

  std::int64_t id = db::kAutoIncrement;
  std::string anchorPublicKey;   // compressed secp256k1 key, 66 lower-case hex characters
  std::string anchorContextHex;  // lower-case hex of the anchor context
  std::string identityPublicKey; // hex of the identity's Ed25519 key
  std::int64_t epoch = 0;        // epoch of the anchor context, 0 to 4,294,967,295
  std::string walletId;          // the wallet that holds the anchor's private key
  std::string networkType;       // that wallet's network name ("main", "test", "regtest")
  bool isCurrent = false;
  DateTime createdAt;
  std::optional<DateTime> retiredAt;

  static const db::CollectionSchema& schema();
  static const db::EntityType<PaymentAnchor>& entityType();

  bool operator==(const PaymentAnchor&) const = default;
};

// The collection of an open identity database; MissingCollectionError when
// it was not opened with it.
db::Collection<PaymentAnchor> paymentAnchors(db::Database& database);

// The collection's queries.
struct PaymentAnchorQuery {
  // The row of one key on one network (the composite index).
  static db::Query anchorPublicKeyNetworkTypeEqualTo(db::Database& database, const std::string& anchorPublicKey,
                                                     const std::string& networkType);
  // The rows of one key on any network (the composite index's first field).
  static db::Query anchorPublicKeyEqualToAnyNetworkType(db::Database& database, const std::string& anchorPublicKey);
  // Filters, exact and case-sensitive.
  static db::Filter identityPublicKeyEqualTo(const std::string& value);
  static db::Filter networkTypeEqualTo(const std::string& value);
  static db::Filter isCurrentEqualTo(bool value);
  static db::Filter retiredAtIsNull();

  // The highest epoch of the identity's rows; -1 when it has none.
  static std::int64_t latestEpoch(db::Database& database, const std::string& identityPublicKey);
  // The identity's current anchor on the network, or none.
  static std::optional<PaymentAnchor> currentAnchor(db::Database& database, const std::string& identityPublicKey,
                                                    const std::string& networkType);
  // The identity's wallet anchors on the network (not current, never
  // retired), in row-id order.
  static std::vector<PaymentAnchor> walletAnchors(db::Database& database, const std::string& identityPublicKey,
                                                  const std::string& networkType);
  // The row of one key (lower-cased first) on one network, or none.
  static std::optional<PaymentAnchor> rowOfKey(db::Database& database, const std::string& anchorPublicKey,
                                               const std::string& networkType);
  // The anchor context of the first row of the key (lower-cased first) on
  // any network, or none.
  static std::optional<std::string> anchorContextOfKey(db::Database& database, const std::string& anchorPublicKey);
};

// What a writer knows of an anchor when it records one; the key is
// lower-cased before use.
struct PaymentAnchorIssue {
  std::string anchorPublicKey;
  std::string anchorContextHex;
  std::string identityPublicKey;
  std::int64_t epoch = 0;
  std::string walletId;
  std::string networkType;
};

// The three ways rows change, each in one write transaction of the instance
// (joining one the caller holds). Each completes with the row as written.
struct PaymentAnchorRows {
  // Makes the key the identity's current anchor on its network: every other
  // current row of that identity on that network is retired at `now` (one
  // time stamp for all), then the key's row (created at `now` when missing)
  // gets the wallet id, isCurrent and no retiredAt. Other networks keep
  // their rows as they are.
  static Future<PaymentAnchor> publishCurrent(std::shared_ptr<db::Database> database, PaymentAnchorIssue issue,
                                              DateTime now);
  // Records a wallet's own anchor: the key's row (created at `now`, not
  // current, when missing) gets the wallet id and no retiredAt; isCurrent
  // of an existing row stays as it was.
  static Future<PaymentAnchor> recordWalletAnchor(std::shared_ptr<db::Database> database, PaymentAnchorIssue issue,
                                                  DateTime now);
  // Records a retired anchor: an existing row of the key on the network is
  // left unchanged; otherwise a row is created, not current, with createdAt
  // and retiredAt both `now`.
  static Future<PaymentAnchor> recordRetired(std::shared_ptr<db::Database> database, PaymentAnchorIssue issue,
                                             DateTime now);
};

}  // namespace qm::app
