#pragma once

// `BitcoinTransactionEntity`: the wallet database's row of one transaction
// of one wallet (collection "BitcoinTransactionEntity"), the stored form of
// `BitcoinTransaction`. The pair (txid, wallet) is the natural key (unique
// index "txid_walletId", no replace): a wallet has one row per transaction,
// while a transaction that touches two wallets has a row in each.
//
// Stored properties (alphabetical, numbered 0 to 24): blockHash, blockHeight,
// broadcastAt, confirmations, confirmedAt, counterparty, counterpartyMarker,
// createdAt, fee, isIncoming, isOutgoing, lockTime, netAmount, notes,
// primaryCounterparty, rawHex, receivingAddressesJson, sendingAddressesJson,
// status, totalInput, totalOutput, txid, updatedAt, version, walletId;
// then eventPosition (25), added later. The optional fields below are the
// optional properties.
//
// How a write fills the columns from a record (`fromDomain` at creation, then
// `applyDomain` on every write, both through `forStore`):
//   at creation   walletId, txid, createdAt, counterparty (the record's
//                 counterparty address, never changed later)
//   each write    status, confirmations (0 when none), the four amounts as
//                 decimal text, isIncoming/isOutgoing by the net amount's
//                 sign, both address lists as JSON arrays,
//                 primaryCounterparty, updatedAt; blockHeight the record's,
//                 or when it has none the stored one for a confirmed record
//                 and none otherwise
//   first wins    rawHex (an empty record text keeps the stored one),
//                 counterpartyMarker and notes (the first non-empty text),
//                 lockTime and version (the first known value)
//   by the write  confirmedAt: the record's updatedAt of the write that
//                 first brought the status confirmed
//   never         blockHash, broadcastAt (only a backup brings them)
//   kept          eventPosition, which only the wallet projection's
//                 positioned write sets (ReadModelStorage::storeTransactionAt)
//
// JSON form (the wallet backup): every field but id and eventPosition in
// declared order, null for absent values, the amounts and address lists as
// the stored texts.

#include <cstdint>
#include <optional>
#include <string>

#include "platform/db/collection.h"
#include "platform/log/datetime.h"
#include "platform/value/value.h"
#include "wallet/model/bitcoin_transaction.h"

namespace qm::wallet {

struct BitcoinTransactionEntity {
  static constexpr const char* kIndexWalletId = "walletId";
  static constexpr const char* kIndexWalletIdCreatedAt = "walletId_createdAt";
  static constexpr const char* kIndexTxid = "txid";
  static constexpr const char* kIndexTxidWalletId = "txid_walletId";
  static constexpr const char* kIndexStatusWalletId = "status_walletId";
  static constexpr const char* kIndexStatusBlockHeight = "status_blockHeight";
  static constexpr const char* kIndexStatusUpdatedAt = "status_updatedAt";
  static constexpr const char* kIndexCreatedAt = "createdAt";
  static constexpr const char* kIndexPrimaryCounterparty = "primaryCounterparty";

  std::int64_t id = db::kAutoIncrement;
  std::string walletId = {};
  std::string txid = {};
  // Empty while the wallet does not have the raw transaction.
  std::string rawHex = {};
  std::optional<std::int64_t> blockHeight = {};
  std::optional<std::string> blockHash = {};
  std::int64_t confirmations = 0;
  // Whole satoshis as decimal text; netAmount with a "-" when negative.
  std::string totalInput = {};
  std::string totalOutput = {};
  std::string fee = {};
  std::string netAmount = {};
  bool isIncoming = false;
  bool isOutgoing = false;
  // A TransactionStatus name.
  std::string status = {};
  DateTime createdAt = {};
  std::optional<DateTime> updatedAt = {};
  std::optional<DateTime> confirmedAt = {};
  std::optional<DateTime> broadcastAt = {};
  std::optional<std::string> counterparty = {};
  std::optional<std::string> notes = {};
  // JSON arrays of texts.
  std::string receivingAddressesJson = "[]";
  std::string sendingAddressesJson = "[]";
  std::optional<std::string> primaryCounterparty = {};
  std::optional<std::string> counterpartyMarker = {};
  std::optional<std::int64_t> lockTime = {};
  std::optional<std::int64_t> version = {};
  // The journal position of the wallet event whose projection last wrote
  // the row with its position; none for rows no positioned write reached.
  std::optional<std::int64_t> eventPosition = {};

  static const db::CollectionSchema& schema();
  static const db::EntityType<BitcoinTransactionEntity>& entityType();

  // A new row (no id) for `transaction` in the wallet `walletId`: walletId,
  // txid, rawHex, createdAt and counterparty, then applyDomain.
  static BitcoinTransactionEntity fromDomain(const BitcoinTransaction& transaction, std::string walletId);
  // Merges a record into this row by the column rules above (confirmedAt is
  // left to forStore).
  void applyDomain(const BitcoinTransaction& transaction);
  // The record of this row: amounts parsed, the address lists decoded ("[]"
  // and the empty text as empty lists), an empty lockTime or version filled
  // from rawHex when it parses, an empty updatedAt as createdAt, an empty
  // walletId as none, notes as the memo. StateError "No element" for a status
  // name of no TransactionStatus; FormatError for an amount that is not
  // decimal text or an address column that is not JSON; TypeError for one
  // that is not an array of texts.
  BitcoinTransaction toDomain() const;

  // The row a transaction write leaves, given the row found under (txid,
  // wallet) or none. A new row is fromDomain with confirmedAt the record's
  // updatedAt when it is confirmed. A found row takes applyDomain; unless
  // the write is a revert (`reverted`) it keeps its status, block height and
  // confirmations when TransactionRowRules::setsStatus refuses the record's
  // status (a stored name of no status counts as the record's). An accepted
  // confirmed record sets confirmedAt to its updatedAt unless the row was
  // already confirmed with a confirmedAt. The found row's id is kept.
  static BitcoinTransactionEntity forStore(const std::optional<BitcoinTransactionEntity>& found,
                                           const BitcoinTransaction& transaction, const std::string& walletId,
                                           bool reverted = false);

  // The JSON form: "walletId", "txid", "rawHex", "blockHeight", "blockHash",
  // "confirmations", "totalInput", "totalOutput", "fee", "netAmount",
  // "isIncoming", "isOutgoing", "status", "createdAt", "updatedAt",
  // "confirmedAt", "broadcastAt", "counterparty", "notes",
  // "receivingAddressesJson", "sendingAddressesJson", "primaryCounterparty",
  // "counterpartyMarker", "lockTime", "version".
  Value toJson() const;
  // A new row (no id) from its JSON form, values taken as they stand.
  // TypeError for a missing or mistyped required key (the texts, the two
  // address lists included, "confirmations", "isIncoming", "isOutgoing",
  // "createdAt") or a mistyped optional one (absent or null read as absent);
  // FormatError for a date-time that does not parse.
  static BitcoinTransactionEntity fromJson(const Value& json);

  bool operator==(const BitcoinTransactionEntity&) const = default;
};

// The collection of transaction rows of an open wallet database;
// MissingCollectionError when it was not opened with it.
db::Collection<BitcoinTransactionEntity> bitcoinTransactionEntitys(db::Database& database);

}  // namespace qm::wallet
