#pragma once

// `PaymentRequest`: the configuration database's row of one request for
// money handed out for the agent wallet (collection "PaymentRequest",
// accessor `paymentRequests`): its short reference, the wallet to be paid,
// the optional amount, note and asking agent, the link given to the payer,
// the validity period, and what has been paid against it (amount,
// transactions, receiving wallets, time).
//
// Stored properties (alphabetical): amountSats (optional), cancelledAt
// (optional), clientId (optional), clientName (optional), clientRequestId
// (optional), createdAt, expiresAt, link, note (optional), paidAt
// (optional), paidSats, paidTxids, paidWalletIds, ref, status, walletId.
// Indexes: "ref" (hash, unique, a clash fails the write and leaves the
// stored row as it was), "walletId" (hash), "createdAt" (value),
// "clientRequestId" (hash), "status" (hash).
//
// `paidTxids` and `paidWalletIds` grow together at their ends: position i of
// the second names the wallet that received transaction i. The status is
// kept by name and read through its fall-back (`requestStatus`). A property
// that a stored row lacks reads as the constructor's value (paidSats 0).

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/collection.h"
#include "platform/db/query.h"
#include "platform/log/datetime.h"
#include "wallet/model/enum.h"

namespace qm::db {
class Database;
}

namespace qm::app {

QM_ENUM(PaymentRequestStatus, open, paid, expired, cancelled)

// The status named exactly (case-sensitive) by the text, else open.
PaymentRequestStatus paymentRequestStatusByName(std::string_view name);

struct PaymentRequest {
  static constexpr const char* kIndexRef = "ref";
  static constexpr const char* kIndexWalletId = "walletId";
  static constexpr const char* kIndexCreatedAt = "createdAt";
  static constexpr const char* kIndexClientRequestId = "clientRequestId";
  static constexpr const char* kIndexStatus = "status";

  std::int64_t id = db::kAutoIncrement;
  // ref, walletId and link must be set (non-empty) before the record is
  // stored; so must createdAt and expiresAt.
  std::string ref = {};
  std::string walletId = {};
  DateTime createdAt = {};
  DateTime expiresAt = {};
  std::optional<std::string> clientId = {};
  std::optional<std::string> clientName = {};
  std::optional<std::string> clientRequestId = {};
  // None: any amount.
  std::optional<std::int64_t> amountSats = {};
  std::optional<std::string> note = {};
  std::string link = {};
  std::string status = "open";
  std::optional<DateTime> cancelledAt = {};
  std::vector<std::string> paidTxids = {};
  std::int64_t paidSats = 0;
  // Set by the match that made the request paid; later matches keep it.
  std::optional<DateTime> paidAt = {};
  std::vector<std::string> paidWalletIds = {};

  PaymentRequestStatus requestStatus() const { return paymentRequestStatusByName(status); }
  // The distinct entries of paidWalletIds other than walletId, in order of
  // first appearance.
  std::vector<std::string> otherWalletIds() const;
  // True when the request is paid, paidAt is set, and paidAt is strictly
  // after expiresAt, or strictly after a set cancelledAt.
  bool paidLate() const;

  static const db::CollectionSchema& schema();
  // Writing a record whose ref, walletId or link is empty throws
  // ArgumentError and writes nothing.
  static const db::EntityType<PaymentRequest>& entityType();

  // Index where-clauses (exact).
  static db::Query whereRefEqualTo(db::Database& database, const std::string& ref);
  static db::Query whereWalletIdEqualTo(db::Database& database, const std::string& walletId);
  static db::Query whereClientRequestIdEqualTo(db::Database& database, const std::string& clientRequestId);
  // The filter on walletId (exact, case-sensitive).
  static db::Filter walletIdEqualTo(const std::string& walletId);
  // Newest createdAt first.
  static db::Query& sortByCreatedAtDesc(db::Query& query);

  // The request of a wallet with the agent's own request id, or none: two
  // wallets may hold the same client request id.
  static std::optional<PaymentRequest> findByClientRequestId(db::Database& database,
                                                             const std::string& clientRequestId,
                                                             const std::string& walletId);

  bool operator==(const PaymentRequest&) const = default;
};

// The PaymentRequest collection of an open configuration database;
// MissingCollectionError when it was not opened with it.
db::Collection<PaymentRequest> paymentRequests(db::Database& database);

}  // namespace qm::app
