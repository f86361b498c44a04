#pragma once

// `PendingReceiveEntity`: the wallet database's row of one received payment
// of one wallet that waits for the header chain to reach a height. The pair
// (`walletId`, `txid`) is unique with replace: writing a row that clashes on
// it deletes the stored row of that pair first. `waiting` is true exactly
// while `resolvedAt` is absent; it is stored so that the waiting receives
// can be found through an index ("waiting_neededHeight"). Times read back
// from the database are local.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/db/database.h"
#include "platform/log/datetime.h"
#include "wallet/model/pending_receive.h"

namespace qm::wallet {

struct PendingReceiveEntity {
  std::int64_t id = db::kAutoIncrement;
  std::string walletId;
  std::string txid;
  std::string beefHex;
  std::string fromCounterparty;
  std::optional<std::string> invoiceId;
  std::optional<std::string> memo;
  bool waiting = false;
  std::int64_t neededHeight = 0;
  DateTime createdAt;
  DateTime updatedAt;
  std::optional<DateTime> resolvedAt;
  std::optional<std::string> resolution;

  // A new row (auto-increment id) holding the receive; waiting exactly when
  // it has no `resolvedAt`.
  static PendingReceiveEntity fromDomain(const PendingReceive& receive);
  // The receive of this row (`waiting` is not part of it).
  PendingReceive toDomain() const;

  static const db::CollectionSchema& schema();
  static const db::EntityType<PendingReceiveEntity>& entityType();

  // Where a page of waiting receives ended: the last row's time and txid.
  struct Cursor {
    DateTime createdAt;
    std::string txid;
  };

  // The row of a wallet and txid ("walletId_txid"), or none.
  static std::optional<PendingReceiveEntity> getByWalletIdTxid(const db::Collection<PendingReceiveEntity>& c,
                                                               const std::string& walletId,
                                                               const std::string& txid);
  // Every row of a wallet ("walletId_txid", any txid).
  static db::Query walletIdEqualToAnyTxid(const db::Collection<PendingReceiveEntity>& c,
                                          const std::string& walletId);
  // The waiting rows whose `neededHeight` is at most `height`
  // ("waiting_neededHeight"), sorted by `createdAt` then `txid`; with a
  // cursor, only the rows after it in that order.
  static db::Query waitingUpToHeight(const db::Collection<PendingReceiveEntity>& c, std::int64_t height,
                                     const std::optional<Cursor>& after = std::nullopt);

  bool operator==(const PendingReceiveEntity&) const = default;
};

// The pending-receive rows of an open wallet database (MissingCollectionError
// when it was not opened with them).
db::Collection<PendingReceiveEntity> pendingReceiveEntitys(db::Database& database);

}  // namespace qm::wallet
