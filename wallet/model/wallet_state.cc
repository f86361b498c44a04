/*
 * Implements the cycle by which a wallet state changes and its conversion to and from the snapshot
 * map. A builder starts as a copy of a state's fields, `putUtxo` changes coins and balances
 * together, and `build` wraps the fields in a new state. The state works out its full metadata and
 * its legacy deferred spends on first request and keeps them in mutable members without a lock, so
 * one state must not be read from several threads at once. A state built from a builder starts
 * without these cached values.
 */
#include "wallet/model/wallet_state.h"

#include <functional>
#include <ostream>
#include <utility>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "wallet/model/value_fields.h"

namespace qm::wallet {

// `fromMap` relies on the throw: a snapshot without a wallet type becomes hd, but one with an
// unknown type is rejected.
WalletType walletTypeFromStorageString(std::string_view text) {
  if (auto type = enumByName<WalletType>(text)) return *type;
  throw ArgumentError("Unknown wallet type: " + std::string(text));
}

std::optional<BalanceBucket> balanceBucketOf(const BitcoinUtxo& utxo) {
  switch (utxo.status) {
    case UTXOStatus::spent:
    case UTXOStatus::voided: return std::nullopt;
    // Tested before the block height, so a reserved coin that is already in a block counts as
    // reserved and not as confirmed.
    case UTXOStatus::reserved: return BalanceBucket::reserved;
    default: return utxo.blockHeight ? BalanceBucket::confirmed : BalanceBucket::unconfirmed;
  }
}

// --- Builder -------------------------------------------------------------------

void WalletStateBuilder::addToBalances(const BitcoinUtxo& utxo, bool negate) {
  // Spent and voided coins change no balance, so replacing an available coin by its spent form
  // only subtracts.
  auto bucket = balanceBucketOf(utxo);
  if (!bucket) return;
  // The switch must cover every bucket, because the pointer is dereferenced below without a check.
  BigInt* balance = nullptr;
  switch (*bucket) {
    case BalanceBucket::confirmed: balance = &confirmedBalance; break;
    case BalanceBucket::unconfirmed: balance = &unconfirmedBalance; break;
    case BalanceBucket::reserved: balance = &reservedBalance; break;
  }
  if (negate) {
    *balance -= utxo.satoshis;
  } else {
    *balance += utxo.satoshis;
  }
}

void WalletStateBuilder::putUtxo(const std::string& key, BitcoinUtxo utxo) {
  // The old coin must be taken out before the map changes, since `old` points into the map.
  // Replacing an unconfirmed coin of 1000 by the same coin reserved takes 1000 from the
  // unconfirmed balance and adds 1000 to the reserved one.
  if (const BitcoinUtxo* old = utxos.find(key)) addToBalances(*old, /*negate=*/true);
  addToBalances(utxo);
  utxos.putInPlace(key, std::move(utxo));
}

// Needed when coins were set without `putUtxo`, or when stored balances are not to be relied on.
// The balances are cleared first because `addToBalances` adds to what is there.
void WalletStateBuilder::recomputeBalances() {
  confirmedBalance = BigInt();
  unconfirmedBalance = BigInt();
  reservedBalance = BigInt();
  utxos.forEach([this](const std::string&, const BitcoinUtxo& utxo) { addToBalances(utxo); });
}

// Copies the fields, so the builder can go on changing and build again; the overload below moves
// them out and leaves the builder spent.
WalletState WalletStateBuilder::build() const& { return WalletState(static_cast<const WalletStateFields&>(*this)); }

WalletState WalletStateBuilder::build() && { return WalletState(static_cast<WalletStateFields&&>(*this)); }

// --- State ---------------------------------------------------------------------

WalletState::WalletState(WalletStateFields fields) : fields_(std::move(fields)) {
  // A builder made from a state carries that state's time, so the clock is read only when the
  // field is empty. `lastModified()` and `toMap` dereference the field unchecked and depend on
  // this line.
  if (!fields_.lastModified) fields_.lastModified = loopNow();
}

WalletState WalletState::empty(std::string walletId) {
  // Read once, so that both times of a new state are equal.
  DateTime now = loopNow();
  return WalletState(WalletStateFields{
      .walletId = std::move(walletId),
      .networkType = "testnet",
      .walletType = WalletType::hd,
      .timestamp = now,
      .lastModified = now,
  });
}

// Works on a local set of fields, so a throw on a bad value leaves no half-restored state. A
// missing optional map leaves its field empty.
WalletState WalletState::fromMap(const Value& map) {
  WalletStateFields f;
  if (const Value* utxos = map.optionalMap("utxos")) {
    std::vector<std::pair<std::string, BitcoinUtxo>> coins;
    coins.reserve(utxos->asMap().size());
    for (const auto& [key, coin] : utxos->asMap()) coins.emplace_back(key, BitcoinUtxo::fromMap(coin));
    f.utxos = UtxoMap::of(coins);
  }
  f.walletId = map.requireText("walletId");
  f.name = map.requireText("name");
  f.rootAddress = map.optionalText("rootAddress");
  f.isCreated = map.requireBool("isCreated");
  f.isDeleted = map.optionalBool("isDeleted").value_or(false);
  f.networkType = map.requireText("networkType");
  auto walletType = map.optionalText("walletType");
  f.walletType = walletType ? walletTypeFromStorageString(*walletType) : WalletType::hd;
  f.timestamp = requireTime(map, "timestamp");
  if (const Value* addresses = map.optionalMap("addresses")) {
    std::vector<std::pair<std::string, std::optional<std::string>>> entries;
    for (const auto& [address, label] : addresses->asMap()) {
      // A null label stays distinct from an empty one.
      entries.emplace_back(address, label.isNull() ? std::nullopt : std::optional<std::string>(textOf(label)));
    }
    f.addresses = AddressMap::of(entries);
  }
  if (const Value* watch = map.optionalMap("watchAddresses")) {
    std::vector<std::pair<std::string, std::string>> entries;
    for (const auto& [address, scriptType] : watch->asMap()) entries.emplace_back(address, textOf(scriptType));
    f.watchAddresses = WatchAddressMap::of(entries);
  }
  f.nextDerivationIndex = map.requireInt("nextDerivationIndex");
  // The imported transactions stay inside the metadata here: `importedTransactions` is left unset,
  // so `importedTransactionsApart` returns nullptr for a restored state.
  if (const Value* metadata = map.optionalMap("metadata")) f.metadata = freezeMap(*metadata);
  f.confirmedBalance = requireAmount(map, "confirmedBalance");
  f.unconfirmedBalance = requireAmount(map, "unconfirmedBalance");
  f.reservedBalance = requireAmount(map, "reservedBalance");
  f.version = map.requireInt("version");
  f.lastModified = optionalTime(map, "lastModified");
  return WalletState(std::move(f));
}

Value WalletState::toMap() const {
  ValueMapBuilder utxos;
  utxos.reserve(fields_.utxos.length());
  fields_.utxos.forEach([&utxos](const std::string& key, const BitcoinUtxo& coin) { utxos.set(key, coin.toMap()); });
  ValueMapBuilder addresses;
  fields_.addresses.forEach([&addresses](const std::string& address, const std::optional<std::string>& label) {
    addresses.set(address, textValue(label));
  });
  ValueMapBuilder watch;
  fields_.watchAddresses.forEach(
      [&watch](const std::string& address, const std::string& scriptType) { watch.set(address, scriptType); });

  ValueMapBuilder b;
  // The keys must match those `fromMap` reads. The metadata is taken through `metadata()`, because
  // the raw field holds null in place of a collection that is kept apart, and the snapshot would
  // lose its records.
  b.set("utxos", std::move(utxos).buildValue())
      .set("walletId", fields_.walletId)
      .set("name", fields_.name)
      .set("rootAddress", textValue(fields_.rootAddress))
      .set("isCreated", fields_.isCreated)
      .set("isDeleted", fields_.isDeleted)
      .set("networkType", fields_.networkType)
      .set("walletType", std::string(enumName(fields_.walletType)))
      .set("timestamp", fields_.timestamp.toIso8601String())
      .set("addresses", std::move(addresses).buildValue())
      .set("watchAddresses", std::move(watch).buildValue())
      .set("nextDerivationIndex", fields_.nextDerivationIndex)
      .set("metadata", unmodifiableDeepCopy(metadata()))
      .set("confirmedBalance", fields_.confirmedBalance.toString())
      .set("unconfirmedBalance", fields_.unconfirmedBalance.toString())
      .set("reservedBalance", fields_.reservedBalance.toString())
      .set("version", fields_.version)
      .set("lastModified", fields_.lastModified->toIso8601String());
  return std::move(b).buildValue();
}

const ImportedRecords* importedTransactionsApart(const WalletStateFields& f) {
  if (!f.importedTransactions) return nullptr;
  const Value* entry = f.metadata.find(kImportedTransactionsKey);
  // Both signs are required: the separate collection is set and the metadata entry is present and
  // null. With a non-null entry the metadata wins. The pointer leads into `f` and lives no longer
  // than it.
  return entry != nullptr && entry->isNull() ? &*f.importedTransactions : nullptr;
}

const ImportedRecords* WalletState::importedTransactions() const { return importedTransactionsApart(fields_); }

const FrozenMap& WalletState::metadata() const {
  const ImportedRecords* apart = importedTransactions();
  if (apart == nullptr) return fields_.metadata;
  if (!fullMetadata_) {
    // `put` yields a new map and leaves `fields_.metadata` as it is, so `bookMetadata()` still
    // shows the null entry.
    fullMetadata_ = std::make_shared<const FrozenMap>(
        fields_.metadata.put(kImportedTransactionsKey, Value(apart->toValueMap())));
  }
  return *fullMetadata_;
}

const std::vector<LegacyDeferredSpend>& WalletState::legacyDeferredSpends() const {
  if (!legacy_) {
    // Reads the raw metadata, which avoids building the full map. An empty result is cached as
    // well, as a non-null pointer to an empty list, so it is not inferred again.
    legacy_ = std::make_shared<const std::vector<LegacyDeferredSpend>>(
        inferLegacyDeferredSpends(fields_.utxos, fields_.metadata));
  }
  return *legacy_;
}

const std::unordered_set<std::string>& WalletState::legacyDeferredHeldKeys() const {
  if (!legacyHeldKeys_) {
    std::unordered_set<std::string> keys;
    // A key named by several spends is stored once.
    for (const auto& spend : legacyDeferredSpends()) keys.insert(spend.utxoKeys.begin(), spend.utxoKeys.end());
    legacyHeldKeys_ = std::make_shared<const std::unordered_set<std::string>>(std::move(keys));
  }
  return *legacyHeldKeys_;
}

// Only an empty list is passed on, since a filled one depends on the coins and records of its own
// state. The caller must know that the change between the two states brings in no legacy deferred
// spend.
void WalletState::carryNoLegacyDeferredSpendsFrom(const WalletState& previous) const {
  if (!legacy_ && previous.legacy_ && previous.legacy_->empty()) legacy_ = previous.legacy_;
}

std::size_t WalletState::hashCode() const {
  // Uses the same two fields as `operator==`, so equal states have equal hashes; change both
  // together.
  return std::hash<std::string>{}(fields_.walletId) ^ std::hash<std::int64_t>{}(fields_.version);
}

std::string WalletState::toString() const {
  // The balance shown leaves out reserved coins: 1000 confirmed, 500 unconfirmed and 300 reserved
  // print as 1500 sats.
  return "WalletState(walletId: " + fields_.walletId + ", name: " + fields_.name +
         ", version: " + std::to_string(fields_.version) +
         ", isCreated: " + (fields_.isCreated ? "true" : "false") +
         ", utxos: " + std::to_string(fields_.utxos.length()) + ", balance: " + balance().toString() + " sats)";
}

std::ostream& operator<<(std::ostream& os, const WalletState& state) { return os << state.toString(); }

}  // namespace qm::wallet
