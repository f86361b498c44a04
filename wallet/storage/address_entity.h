#pragma once

// `AddressEntity`: the wallet database's row of one address of one wallet
// (collection "AddressEntity"), the stored form of `AddressMetadata`. The
// pair (address, wallet) is the natural key (unique index
// "address_walletId", no replace): one wallet has one row per address, while
// the same address may have a row in each of several wallets. Writers look
// the row up and write again under the found id; every column is replaced.
//
// Stored properties (alphabetical, numbered from 0): address, balance, chain
// (optional: 0 receive, 1 change, 2 delegated), createdAt, derivationIndex
// (optional), derivationPath (optional), firstUsedAt (optional), isChange,
// isWatched, label (optional), lastUsedAt (optional), purpose, scriptType,
// type42AnchorContext, type42AnchorPublicKey, type42InvoiceNumber,
// type42SenderPublicKey (the four optional), usageCount, walletId.
//
// `toEntity` and `fromEntity` convert to and from `AddressMetadata` (the
// model knows no rows, so they live here). Reading back, a row has no chain
// when its type-42 sender key is set, otherwise the chain of `chain`, or
// change or receive by `isChange` when `chain` is absent; it has a type-42
// derivation only when its anchor key, sender key and invoice number are all
// set.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/db/collection.h"
#include "platform/log/datetime.h"
#include "platform/value/value.h"
#include "wallet/model/address_record.h"

namespace qm::wallet {

struct AddressEntity {
  static constexpr const char* kIndexWalletIdPurpose = "walletId_purpose";
  static constexpr const char* kIndexAddress = "address";
  static constexpr const char* kIndexAddressWalletId = "address_walletId";
  static constexpr const char* kIndexDerivationIndex = "derivationIndex";

  std::int64_t id = db::kAutoIncrement;
  std::string walletId = {};
  std::string address = {};
  std::string scriptType = {};
  std::optional<std::string> derivationPath = {};
  std::optional<std::int64_t> derivationIndex = {};
  std::optional<std::int64_t> chain = {};
  bool isChange = false;
  std::optional<std::string> type42SenderPublicKey = {};
  std::optional<std::string> type42InvoiceNumber = {};
  std::optional<std::string> type42AnchorPublicKey = {};
  std::optional<std::string> type42AnchorContext = {};
  std::optional<std::string> label = {};
  std::string purpose = {};
  std::optional<DateTime> firstUsedAt = {};
  std::optional<DateTime> lastUsedAt = {};
  std::int64_t usageCount = 0;
  // Whole satoshis as decimal text.
  std::string balance = {};
  DateTime createdAt = {};
  bool isWatched = false;

  static const db::CollectionSchema& schema();
  static const db::EntityType<AddressEntity>& entityType();

  // The JSON form: every field but id in declared order, null for absent
  // values.
  Value toJson() const;
  // A new row (no id) from its JSON form. TypeError for a missing or
  // mistyped required key ("walletId", "address", "scriptType", "isChange",
  // "purpose", "usageCount", "balance", "createdAt", "isWatched") or a
  // mistyped optional one (absent or null read as absent); FormatError for a
  // date-time that does not parse.
  static AddressEntity fromJson(const Value& json);

  bool operator==(const AddressEntity&) const = default;
};

// The row of an address of the wallet `walletId`: chain as its number,
// isChange exactly for the change chain, the type-42 columns from the
// derivation (all absent without one), balance as decimal text.
AddressEntity toEntity(const AddressMetadata& metadata, std::string walletId);

// The address of a row (see the reading rule above). ArgumentError on
// "index" ("not an address chain (0 receive, 1 change, 2 delegated)") for a
// `chain` outside 0 to 2; FormatError for a balance that is not decimal text.
AddressMetadata fromEntity(const AddressEntity& row);

// The collection of address rows of an open wallet database;
// MissingCollectionError when it was not opened with it.
db::Collection<AddressEntity> addressEntitys(db::Database& database);

}  // namespace qm::wallet
