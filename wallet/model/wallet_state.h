#pragma once

// `WalletState`: the immutable state of the event-sourced wallet aggregate:
// one wallet's identity and kind, its coins, its own and watched addresses,
// the books' records (in `metadata`), three balances and the version of the
// last applied event.
//
// An event is applied as: `toBuilder()`, the book's change to the builder,
// `build()`. Neither copies a map: the persistent maps are shared between
// consecutive states, and a change replaces a builder field with the result
// of put/putAll/without, or changes it with putInPlace (which copies what the
// state shares, so a builder that applies many events in a row, as recovery's
// does, changes its own nodes in place). The builder keeps the balances
// equal to the sums of the coins' buckets, as long as every coin is stored
// through `putUtxo`.
//
// States are shared as std::shared_ptr<const WalletState> and read on one
// event loop; the legacy deferred spends are computed on first use and cached
// in the state object (not part of its value).
//
// Equality is identity of wallet and version: two states with the same
// walletId and version are equal whatever their coins.

#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/log/datetime.h"
#include "platform/value/bigint.h"
#include "platform/value/freeze.h"
#include "platform/value/persistent_map.h"
#include "platform/value/value.h"
#include "wallet/model/bitcoin_utxo.h"
#include "wallet/model/enum.h"
#include "wallet/model/imported_records.h"
#include "wallet/model/legacy_deferred_spend.h"

namespace qm::wallet {

// hd: from a recovery phrase; xpriv: from an extended private key; wif: a
// single WIF key; xpub: watch-only from an extended public key. Stored as the
// value's name.
QM_ENUM(WalletType, hd, xpriv, wif, xpub)

// The value of exactly that stored text; ArgumentError "Unknown wallet type: "
// followed by the text otherwise (case matters).
WalletType walletTypeFromStorageString(std::string_view text);

QM_ENUM(BalanceBucket, confirmed, unconfirmed, reserved)

// The balance a coin counts in: none for spent and voided coins, reserved for
// reserved ones, unconfirmed without a block height, confirmed with one.
std::optional<BalanceBucket> balanceBucketOf(const BitcoinUtxo& utxo);

using AddressMap = PersistentMap<std::string, std::optional<std::string>>;  // address -> label
using WatchAddressMap = PersistentMap<std::string, std::string>;             // address -> script type

// Every field of a wallet state, by name.
struct WalletStateFields {
  std::string walletId = {};
  std::string name = {};
  std::optional<std::string> rootAddress = {};
  bool isCreated = false;
  bool isDeleted = false;
  std::string networkType = {};
  WalletType walletType = WalletType::hd;
  DateTime timestamp = {};
  UtxoMap utxos = {};
  AddressMap addresses = {};
  WatchAddressMap watchAddresses = {};
  std::int64_t nextDerivationIndex = 0;
  FrozenMap metadata = {};
  BigInt confirmedBalance = {};
  BigInt unconfirmedBalance = {};
  BigInt reservedBalance = {};
  std::int64_t version = 0;
  std::optional<DateTime> lastModified = {};  // none: the loop's current time
  // The imported transactions' collection, once a change has moved it here
  // out of `metadata`, whose "importedTransactions" entry then holds null
  // (keeping its place). A non-null entry there is the collection instead
  // (a state restored from a snapshot, or set by hand).
  std::optional<ImportedRecords> importedTransactions = {};
};

class WalletState;

// The mutable copy of a state while an event is applied; books assign its
// fields directly.
class WalletStateBuilder : public WalletStateFields {
 public:
  WalletStateBuilder() = default;
  explicit WalletStateBuilder(WalletStateFields fields) : WalletStateFields(std::move(fields)) {}

  // Stores the coin under the key: a coin already there is first taken out of
  // its bucket's balance, the new one is added to its own.
  void putUtxo(const std::string& key, BitcoinUtxo utxo);
  // Sets the three balances to the sums over the coins.
  void recomputeBalances();
  // A new state of these fields (its cached values uncomputed).
  WalletState build() const&;
  WalletState build() &&;

 private:
  void addToBalances(const BitcoinUtxo& utxo, bool negate = false);
};

class WalletState {
 public:
  // lastModified none becomes the loop's current time.
  explicit WalletState(WalletStateFields fields);

  // No coins, addresses or metadata, zero balances, not created, network
  // "testnet", kind hd, index 0, version 0, times now.
  static WalletState empty(std::string walletId);

  // The state of a snapshot's map form:
  //   "walletId", "name", "networkType" (text), "isCreated" (bool),
  //   "nextDerivationIndex", "version" (int), "timestamp" (time),
  //   "confirmedBalance", "unconfirmedBalance", "reservedBalance"
  //   (decimal text): required;
  //   "rootAddress" (text), "isDeleted" (bool, false), "walletType" (text,
  //   "hd"), "utxos" (map of key to a coin's map form), "addresses" (map of
  //   address to label or null), "watchAddresses" (map; keys and values
  //   turned to text), "metadata" (map), "lastModified" (time, now):
  //   optional.
  // Times are date-time values or ISO-8601 text. TypeError for a missing
  // required key or a value of another kind; FormatError for a balance that
  // is not a decimal integer or a time text that is not ISO 8601;
  // ArgumentError "Unknown wallet type: <text>". The stored balances are
  // taken as they are: a restore recomputes them.
  static WalletState fromMap(const Value& map);
  // The snapshot map form: every key above, times as ISO-8601 text.
  Value toMap() const;

  WalletStateBuilder toBuilder() const { return WalletStateBuilder(fields_); }

  const std::string& walletId() const { return fields_.walletId; }
  const std::string& name() const { return fields_.name; }
  const std::optional<std::string>& rootAddress() const { return fields_.rootAddress; }
  bool isCreated() const { return fields_.isCreated; }
  bool isDeleted() const { return fields_.isDeleted; }
  const std::string& networkType() const { return fields_.networkType; }
  WalletType walletType() const { return fields_.walletType; }
  const DateTime& timestamp() const { return fields_.timestamp; }
  const UtxoMap& utxos() const { return fields_.utxos; }
  const AddressMap& addresses() const { return fields_.addresses; }
  const WatchAddressMap& watchAddresses() const { return fields_.watchAddresses; }
  std::int64_t nextDerivationIndex() const { return fields_.nextDerivationIndex; }
  // The metadata with the imported transactions' collection in its entry
  // (made on first use when the collection is held apart, and kept: a walk
  // over every record, for snapshots and tests, not for command handling).
  const FrozenMap& metadata() const;
  // The metadata as the books keep it: without that collection when it is
  // held apart (see importedTransactions()). Every reader of other entries
  // reads this one.
  const FrozenMap& bookMetadata() const { return fields_.metadata; }
  // The imported transactions' collection when held apart from the metadata.
  const ImportedRecords* importedTransactions() const;
  const BigInt& confirmedBalance() const { return fields_.confirmedBalance; }
  const BigInt& unconfirmedBalance() const { return fields_.unconfirmedBalance; }
  const BigInt& reservedBalance() const { return fields_.reservedBalance; }
  std::int64_t version() const { return fields_.version; }
  const DateTime& lastModified() const { return *fields_.lastModified; }

  // confirmedBalance + unconfirmedBalance (reserved coins are not in it).
  BigInt balance() const { return fields_.confirmedBalance + fields_.unconfirmedBalance; }

  // The legacy deferred spends of this state, computed on first use; every
  // call on one state object returns the same list object.
  const std::vector<LegacyDeferredSpend>& legacyDeferredSpends() const;
  // The union of their coin keys, computed on first use.
  const std::unordered_set<std::string>& legacyDeferredHeldKeys() const;
  // When this state has not computed its legacy deferred spends and
  // `previous` has computed them as an empty list, this state takes the
  // empty list without inferring. Otherwise nothing changes.
  void carryNoLegacyDeferredSpendsFrom(const WalletState& previous) const;
  // Whether the legacy deferred spends are computed (or carried) already.
  bool hasComputedLegacyDeferredSpends() const { return legacy_ != nullptr; }

  bool operator==(const WalletState& other) const {
    return fields_.version == other.fields_.version && fields_.walletId == other.fields_.walletId;
  }
  // hash(walletId) XOR hash(version).
  std::size_t hashCode() const;
  // "WalletState(walletId: <id>, name: <name>, version: <n>, isCreated:
  // <bool>, utxos: <count>, balance: <balance> sats)".
  std::string toString() const;

 private:
  friend class WalletStateBuilder;
  WalletStateFields fields_;
  mutable std::shared_ptr<const std::vector<LegacyDeferredSpend>> legacy_;
  mutable std::shared_ptr<const std::unordered_set<std::string>> legacyHeldKeys_;
  mutable std::shared_ptr<const FrozenMap> fullMetadata_;
};

// The metadata key of the imported transactions' collection.
inline constexpr const char* kImportedTransactionsKey = "importedTransactions";
// The collection held apart in `f`, or nullptr when the metadata holds it
// (or holds none).
const ImportedRecords* importedTransactionsApart(const WalletStateFields& f);

std::ostream& operator<<(std::ostream& os, const WalletState& state);

}  // namespace qm::wallet

template <>
struct std::hash<qm::wallet::WalletState> {
  std::size_t operator()(const qm::wallet::WalletState& s) const { return s.hashCode(); }
};
