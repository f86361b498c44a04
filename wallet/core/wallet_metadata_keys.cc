/*
 * Tells the wallet's own metadata keys from the host's by comparing with one fixed list. The other
 * checks all go through `isReserved`, so the creation exception for "network" is decided in one
 * place. A caller can either refuse a map that holds reserved keys or take a copy with them left
 * out.
 */
#include "wallet/core/wallet_metadata_keys.h"

#include "platform/log/errors.h"
#include "platform/value/freeze.h"

namespace qm::wallet {

// The array size must equal the number of names: with fewer names the remaining slots would be
// empty views, and the empty key would count as reserved.
const std::array<std::string_view, 30>& WalletMetadataKeys::reserved() {
  static const std::array<std::string_view, 30> keys{
      "importedTransactions", "outgoingTransactions", "deferredSpends", "deferredHolds", "voidedTransactions",
      "settledAncestors", "address_indices", "address_chains", "address_type42", "type42_destinations",
      "type42_payer_keys", "type42_anchors", "network", "walletType", "confirmedBalance", "unconfirmedBalance",
      "reservedBalance", "totalBalance", "watchOnlyBalance", "notSpendableAloneUtxoCount", "addressCount",
      "utxoCount", "availableUtxoCount", "reservedUtxoCount", "spentUtxoCount", "lastUpdated", "derivationIndex",
      "aggregateVersion", "addressesJson", "publicKeysJson"};
  return keys;
}

// The comparison is exact, so a key that differs in case, such as "Network", is free.
bool WalletMetadataKeys::isReserved(std::string_view key, bool creation) {
  if (creation && key == "network") return false;
  for (std::string_view r : reserved()) {
    if (r == key) return true;
  }
  return false;
}

std::vector<std::string> WalletMetadataKeys::reservedIn(const std::optional<Value>& map, bool creation) {
  std::vector<std::string> found;
  if (!map || !map->isMap()) return found;
  for (const auto& [key, value] : map->asMap()) {
    if (isReserved(key, creation)) found.push_back(key);
  }
  return found;
}

// For a map with "network" and "utxoCount", creation names "utxoCount" alone; otherwise both are
// named.
void WalletMetadataKeys::requireHostMetadata(const std::optional<Value>& map, const std::string& name, bool creation) {
  const std::vector<std::string> found = reservedIn(map, creation);
  if (found.empty()) return;
  std::string keys;
  for (const auto& key : found) keys += (keys.empty() ? "" : ", ") + key;
  throw ArgumentError(name + " names wallet metadata keys reserved for the wallet: " + keys + "; use other keys");
}

Value WalletMetadataKeys::hostEntries(const Value& map, bool creation) {
  // This check must come first: `reservedIn` finds nothing in a value that is not a map, so the
  // next line would hand that value back unchanged.
  if (!map.isMap()) throw TypeError("expected map, got " + std::string(map.kindName()));
  if (reservedIn(map, creation).empty()) return map;
  ValueMapBuilder kept;
  for (const auto& [key, value] : map.asMap()) {
    if (!isReserved(key, creation)) kept.set(key, value);
  }
  return std::move(kept).buildValue();
}

FrozenMap frozenRecord(const Value& map) { return freezeMap(map); }

}  // namespace qm::wallet
