#pragma once

// `WalletMetadataEntity`: the wallet database's row of one wallet (collection
// "WalletMetadataEntity"): its id, name, kind, network and root address, two
// headline balances, and the wallet's open metadata map as JSON text. The
// wallet id is the natural key (unique index "walletId", no replace), so a
// writer looks the row up and writes again under the found id
// (`forStore`). A row marked deleted counts as absent for lookups and
// listings, and the next wallet write replaces it under the same id.
//
// Stored properties (alphabetical, numbered from 0): addressesJson,
// aggregateVersion, confirmedBalance, createdAt, derivationIndex, isCreated,
// isDeleted, lastAccessedAt, metadataJson, name, network, publicKeysJson,
// rootAddress (optional), unconfirmedBalance, walletId, walletType. Only
// rootAddress may be absent; a row written before a property existed reads
// the database's default (empty text, false, the Unix epoch, the smallest
// 64-bit integer).
//
// JSON form (the wallet backup): every field but id and isDeleted, in
// declared order, "rootAddress" null when absent; a rebuilt row is never
// marked deleted.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/db/collection.h"
#include "platform/log/datetime.h"
#include "platform/value/value.h"

namespace qm::wallet {

struct WalletMetadataEntity {
  static constexpr const char* kIndexWalletId = "walletId";

  std::int64_t id = db::kAutoIncrement;
  std::string walletId = {};
  std::string name = {};
  // "hd", "xpriv", "wif" or "xpub".
  std::string walletType = {};
  // Canonical: "mainnet", "testnet" or "regtest" (a restored row keeps the
  // text its backup held).
  std::string network = {};
  std::optional<std::string> rootAddress = {};
  std::int64_t derivationIndex = 0;
  bool isCreated = false;
  bool isDeleted = false;
  DateTime createdAt = {};
  DateTime lastAccessedAt = {};
  // The metadata map as a JSON object text.
  std::string metadataJson = {};
  std::int64_t aggregateVersion = 0;
  // Whole satoshis as decimal text.
  std::string confirmedBalance = {};
  std::string unconfirmedBalance = {};
  std::string addressesJson = {};
  std::string publicKeysJson = {};

  static const db::CollectionSchema& schema();
  static const db::EntityType<WalletMetadataEntity>& entityType();

  // The JSON form: "walletId", "name", "walletType", "network",
  // "rootAddress", "derivationIndex", "isCreated", "createdAt",
  // "lastAccessedAt", "metadataJson", "aggregateVersion", "confirmedBalance",
  // "unconfirmedBalance", "addressesJson", "publicKeysJson".
  Value toJson() const;
  // A new row (no id, not deleted) from its JSON form; "network" is kept as
  // given. TypeError for a missing or mistyped key ("rootAddress" may be
  // absent or null), FormatError for a date-time that does not parse.
  static WalletMetadataEntity fromJson(const Value& json);

  // The row a wallet write leaves, given the row found under the wallet id
  // (or none) and the wallet's name, metadata map, network (or none) and root
  // address (or none) at the time `now`. The map is brought to its stored
  // form first (WalletRowRules::normalizeMetadata, whose ArgumentError this
  // throws before anything is decided).
  // A live row found: name replaced; network replaced by the canonical form
  // of a given one; root address replaced when one is given; lastAccessedAt
  // now; the two balance columns replaced by text entries of the map; the
  // map's entries merged over the stored metadata (an empty or unreadable
  // stored text counts as an empty map). Every other column stays.
  // Otherwise a new row: walletType, derivationIndex, aggregateVersion, the
  // balances, addressesJson and publicKeysJson from the map (else "hd", 0, 0,
  // "0", "0", empty, empty), the canonical network or "testnet", created and
  // last accessed now, the map as metadata; a deleted row found lends its id.
  static WalletMetadataEntity forStore(const std::optional<WalletMetadataEntity>& found, std::string walletId,
                                       std::string name, const Value& metadata,
                                       const std::optional<std::string>& network,
                                       const std::optional<std::string>& rootAddress, const DateTime& now);

  bool operator==(const WalletMetadataEntity&) const = default;
};

// The collection of wallet rows of an open wallet database.
// MissingCollectionError when the database was not opened with it.
db::Collection<WalletMetadataEntity> walletMetadataEntitys(db::Database& database);

// jsonDecode of a wallet row's metadata text (its FormatError passes on).
// The thread remembers the last text it decoded and its value: an event
// reads a wallet row and then rewrites it, decoding the same text each time.
// A rewrite (forStore) leaves the text it wrote remembered with the value it
// wrote, when that value reads back the same, since the next event reads it.
Value decodeWalletMetadataJson(std::string_view text);

}  // namespace qm::wallet
