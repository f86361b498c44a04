#pragma once

// `BitcoinUtxoEntity`: the wallet database's row of one coin of one wallet,
// in every state the coin passes through. The pair (`utxoKey`, `walletId`)
// names a row: its unique index refuses a second row for a stored pair under
// a new id, so a coin write looks the row up and merges into it
// (`applyDomain`), keeping its id. The same output may have a row in each of
// several wallets.
//
// Amounts are decimal text, statuses the `UTXOStatus` names, plug-in metadata
// JSON text; times read back from the database are local. `scriptType`,
// `category` and `isAvailable` are written but never read back into a coin.
// The JSON form (the wallet backup) has 24 keys in a fixed order, null for an
// absent value, no id and no `eventPosition`: journal positions are those of
// one database, so a restored row has none.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/database.h"
#include "platform/log/datetime.h"
#include "platform/value/value.h"
#include "wallet/model/bitcoin_utxo.h"

namespace qm::wallet {

struct BitcoinUtxoEntity {
  std::int64_t id = db::kAutoIncrement;
  std::string walletId;
  std::string txid;
  std::int64_t vout = 0;
  std::string utxoKey;  // txid ":" vout in decimal
  std::string satoshis;  // decimal text
  std::string scriptPubKey;
  std::optional<std::string> address;
  std::optional<std::int64_t> blockHeight;  // none while unconfirmed
  std::int64_t confirmations = 0;
  std::string status;  // a UTXOStatus name
  DateTime createdAt;  // written once
  std::optional<DateTime> updatedAt;
  std::optional<DateTime> spentAt;          // the first write that saw the coin spent
  std::optional<std::string> spentInTxId;   // written once
  std::string scriptType;
  bool isAvailable = false;  // status == "available"
  std::string category;
  std::optional<std::string> pluginMetadataJson;
  std::optional<std::int64_t> derivationIndex;
  std::optional<std::string> reservedByTxId;
  std::optional<std::string> reservationReason;
  std::optional<DateTime> reservationExpiresAt;
  std::optional<std::int64_t> reservationPriority;
  std::optional<std::string> statusBeforeReservation;
  // The journal position of the wallet event whose projection last wrote the
  // row; none for rows written before positions were kept, or by a writer
  // outside the projection's event order.
  std::optional<std::int64_t> eventPosition;

  // A new row (auto-increment id) for the coin in the wallet: key fields and
  // `createdAt` from the coin, `scriptType` "p2pkh", `category` "funding",
  // then applyDomain. Fails as applyDomain does.
  static BitcoinUtxoEntity fromDomain(const BitcoinUtxo& utxo, const std::string& walletId);

  // Merges the coin into this row. `id`, `walletId`, `txid`, `vout`,
  // `utxoKey`, `createdAt`, `scriptType` and `category` are never touched; a
  // block height is cleared only when the coin has none and fewer than one
  // confirmation; `spentAt` and `spentInTxId` are written once; plug-in
  // metadata and the derivation index are kept when the coin brings none; the
  // reservation columns follow the coin, cleared when it has none. Throws
  // ArgumentError when the coin's plug-in metadata cannot be written as JSON
  // (the row is then unchanged from that step on).
  void applyDomain(const BitcoinUtxo& utxo);

  // The coin of this row: an unknown status reads pending, a missing address
  // "", a missing `updatedAt` `createdAt`, an unknown or missing
  // `statusBeforeReservation` none. FormatError when `satoshis` is not a
  // decimal integer or `pluginMetadataJson` is not JSON; TypeError when that
  // JSON is not an object.
  BitcoinUtxo toDomain() const;
  // The same for many rows, each distinct `pluginMetadataJson` text decoded
  // once: a wallet's coins to one address carry the same description. Fails
  // as toDomain does, on the first bad row.
  static std::vector<BitcoinUtxo> toDomainAll(std::vector<BitcoinUtxoEntity> rows);

  // The backup form: "walletId", "txid", "vout", "utxoKey", "satoshis",
  // "scriptPubKey", "address", "blockHeight", "confirmations", "status",
  // "createdAt", "updatedAt", "spentAt", "spentInTxId", "scriptType",
  // "isAvailable", "category", "pluginMetadataJson", "derivationIndex",
  // "reservedByTxId", "reservationReason", "reservationExpiresAt",
  // "reservationPriority", "statusBeforeReservation"; every key written, null
  // for none, times as ISO-8601 text. Never fails.
  Value toJson() const;
  // A new row (auto-increment id) from a backup form, values taken as they
  // stand. "isAvailable" falls back to "isSpendable" when absent or null.
  // TypeError naming the key for a missing required key or a value of
  // another kind (also when neither flag is there, or `json` is not a map);
  // FormatError naming the key for a time that is not ISO 8601.
  static BitcoinUtxoEntity fromJson(const Value& json);

  static const db::CollectionSchema& schema();
  static const db::EntityType<BitcoinUtxoEntity>& entityType();

  // The row of one coin of one wallet ("utxoKey_walletId").
  static db::Query utxoKeyWalletIdEqualTo(const db::Collection<BitcoinUtxoEntity>& c, const std::string& utxoKey,
                                          const std::string& walletId);
  // A wallet's rows whose status is not `status` ("walletId_status").
  static db::Query walletIdEqualToStatusNotEqualTo(const db::Collection<BitcoinUtxoEntity>& c,
                                                   const std::string& walletId, const std::string& status);
  // A wallet's rows whose status is one of `statuses`, each an equality on
  // "walletId_status", so rows of other statuses are never visited.
  static db::Query walletIdStatusEqualToAnyOf(const db::Collection<BitcoinUtxoEntity>& c, const std::string& walletId,
                                              const std::vector<std::string>& statuses);
  // A wallet's rows of one status ("walletId_status").
  static db::Query walletIdStatusEqualTo(const db::Collection<BitcoinUtxoEntity>& c, const std::string& walletId,
                                         const std::string& status);
  // A wallet's outputs of one transaction ("walletId_txid").
  static db::Query walletIdTxidEqualTo(const db::Collection<BitcoinUtxoEntity>& c, const std::string& walletId,
                                       const std::string& txid);
  // Every row of a wallet ("walletId").
  static db::Query walletIdEqualTo(const db::Collection<BitcoinUtxoEntity>& c, const std::string& walletId);

  // Writes the coin as a coin write does, in one write transaction (joining
  // an open one): the stored row of its key and wallet merged with
  // applyDomain, or a new row from fromDomain. Returns the row written. With
  // `before`, that receives the stored row's status (none for a new row),
  // from the same lookup.
  static BitcoinUtxoEntity write(const db::Collection<BitcoinUtxoEntity>& c, const BitcoinUtxo& utxo,
                                 const std::string& walletId, std::optional<std::string>* before = nullptr);
  // The same for the projection of the event at journal `position`, unless
  // the stored row was last written for that event or a later one: then it
  // writes nothing and answers none. The row written keeps the position.
  static std::optional<BitcoinUtxoEntity> writeAt(const db::Collection<BitcoinUtxoEntity>& c, const BitcoinUtxo& utxo,
                                                  const std::string& walletId, std::int64_t position,
                                                  std::optional<std::string>* before = nullptr);

  bool operator==(const BitcoinUtxoEntity&) const = default;
};

// The coin rows of an open wallet database (MissingCollectionError when it was
// not opened with them).
db::Collection<BitcoinUtxoEntity> bitcoinUtxoEntitys(db::Database& database);

}  // namespace qm::wallet
