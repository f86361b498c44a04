#pragma once

// `DeferredPaymentEntity`: the wallet database's row of one held payment of
// one wallet. The pair (`walletId`, `txid`) is unique with replace: writing a
// row that clashes on it deletes the stored row of that pair first, so a
// wallet never has two rows for one transaction (writers give the new row the
// stored row's id, so an update keeps it).
//
// Amounts are decimal text, the state its `DeferredPaymentState` name, the
// held inputs JSON text ([{"utxoKey", "satoshis"}]); times read back from the
// database are local.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/database.h"
#include "platform/log/datetime.h"
#include "wallet/model/deferred_payment.h"

namespace qm::wallet {

struct DeferredPaymentEntity {
  std::int64_t id = db::kAutoIncrement;
  std::string walletId;
  std::string txid;
  std::string state;  // a DeferredPaymentState name
  DateTime createdAt;
  DateTime updatedAt;
  std::optional<std::string> invoiceId;
  std::optional<std::string> purpose;
  std::vector<std::string> recipientAddresses;
  std::string amount;  // decimal text
  std::string fee;     // decimal text
  std::string heldInputsJson;
  std::optional<std::string> lastNetworkStatus;
  std::optional<std::string> lastNetworkStatusSource;
  std::optional<DateTime> lastCheckedAt;
  std::optional<DateTime> resolvedAt;
  std::optional<std::string> resolutionReason;
  bool inferred = false;
  std::vector<std::string> competingTxids;
  std::optional<DateTime> deadline;
  // The journal position of the wallet event whose projection last wrote the
  // row; none for rows written before positions were kept.
  std::optional<std::int64_t> eventPosition;

  // A new row (auto-increment id) holding the payment: the state's name,
  // amounts as decimal text, the held inputs as their JSON text, copies of
  // the lists.
  static DeferredPaymentEntity fromDomain(const DeferredPayment& payment);
  // The payment of this row: an amount that is not a decimal integer reads 0,
  // a state name that names none reads outstanding, an empty or non-list
  // `heldInputsJson` reads no inputs, the deadline reads in UTC. FormatError
  // when `heldInputsJson` is neither empty nor JSON.
  DeferredPayment toDomain() const;

  static const db::CollectionSchema& schema();
  static const db::EntityType<DeferredPaymentEntity>& entityType();

  // The row of a wallet and txid ("walletId_txid"), or none.
  static std::optional<DeferredPaymentEntity> getByWalletIdTxid(const db::Collection<DeferredPaymentEntity>& c,
                                                                const std::string& walletId,
                                                                const std::string& txid);
  // Every row of a wallet ("walletId_txid", any txid).
  static db::Query walletIdEqualToAnyTxid(const db::Collection<DeferredPaymentEntity>& c,
                                          const std::string& walletId);
  // A wallet's rows in one state, in `createdAt` order
  // ("walletId_state_createdAt"); findProperty("txid") gives their txids.
  static db::Query walletIdStateEqualToAnyCreatedAt(const db::Collection<DeferredPaymentEntity>& c,
                                                    const std::string& walletId, const std::string& state);
  // The same with `createdAt` between two times, both included.
  static db::Query walletIdStateEqualToCreatedAtBetween(const db::Collection<DeferredPaymentEntity>& c,
                                                        const std::string& walletId, const std::string& state,
                                                        const DateTime& from, const DateTime& to);
  // Rows with a deadline at or before `at`.
  static db::Query deadlineAtOrBefore(const db::Collection<DeferredPaymentEntity>& c, const DateTime& at);

  bool operator==(const DeferredPaymentEntity&) const = default;
};

// The deferred-payment rows of an open wallet database (MissingCollectionError
// when it was not opened with them).
db::Collection<DeferredPaymentEntity> deferredPaymentEntitys(db::Database& database);

}  // namespace qm::wallet
