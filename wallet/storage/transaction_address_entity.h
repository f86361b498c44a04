#pragma once

// `TransactionAddressEntity`: one junction row of the wallet database
// (collection "TransactionAddressEntity") tying one input or output of a
// wallet's transaction to the wallet address it pays or spends from. Rows
// have no key of their own: the rows of one transaction of one wallet are
// found through "walletIdTxid" (walletId + "_" + txid) and then kept only
// where `walletId` and `txid` equal the two values, because two different
// pairs can join to the same text when a wallet id holds "_". That is the
// one index the file keeps; "walletId" and "walletIdTxid_txid" answer
// queries without a stored index of their own. None is unique.
//
// Stored properties (alphabetical, numbered from 0): address, amount,
// createdAt, direction, txid, vin (optional), vout (optional), walletId,
// walletIdAddress, walletIdTxid.
//
// JSON form (the wallet backup): every field but id in declared order,
// "vout" and "vin" null when absent; the two joined keys are read back as
// stored, not rebuilt.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/db/collection.h"
#include "platform/log/datetime.h"
#include "platform/value/value.h"
#include "wallet/model/address_record.h"

namespace qm::wallet {

struct TransactionAddressEntity {
  static constexpr const char* kIndexWalletId = "walletId";
  static constexpr const char* kIndexWalletIdTxid = "walletIdTxid";
  static constexpr const char* kIndexWalletIdTxidTxid = "walletIdTxid_txid";

  std::int64_t id = db::kAutoIncrement;
  std::string walletId = {};
  std::string txid = {};
  std::string address = {};
  // "input" or "output".
  std::string direction = {};
  // Whole satoshis as decimal text.
  std::string amount = {};
  std::optional<std::int64_t> vout = {};
  std::optional<std::int64_t> vin = {};
  DateTime createdAt = {};
  // walletId + "_" + address, and walletId + "_" + txid.
  std::string walletIdAddress = {};
  std::string walletIdTxid = {};

  static const db::CollectionSchema& schema();
  static const db::EntityType<TransactionAddressEntity>& entityType();

  // walletId + "_" + other, the form of both joined keys.
  static std::string joinedKey(std::string_view walletId, std::string_view other);

  // The row of one link of a wallet's transaction, created at `createdAt`.
  static TransactionAddressEntity fromLink(const std::string& walletId, const std::string& txid,
                                           const TransactionAddressLink& link, const DateTime& createdAt);
  // The link of this row. FormatError when `amount` is not decimal text.
  TransactionAddressLink toLink() const;

  // The JSON form: "walletId", "txid", "address", "direction", "amount",
  // "vout", "vin", "createdAt", "walletIdAddress", "walletIdTxid".
  Value toJson() const;
  // A new row (no id) from its JSON form. TypeError for a missing or
  // mistyped text or "createdAt", or a "vout" or "vin" that is neither an
  // integer nor null; FormatError for a date-time that does not parse.
  static TransactionAddressEntity fromJson(const Value& json);

  bool operator==(const TransactionAddressEntity&) const = default;
};

// The collection of junction rows of an open wallet database;
// MissingCollectionError when it was not opened with it.
db::Collection<TransactionAddressEntity> transactionAddressEntitys(db::Database& database);

}  // namespace qm::wallet
