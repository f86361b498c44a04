#pragma once

// `WalletRowRules`: what a wallet row's metadata map and network name pass
// through before either read-model back end stores the row. The metadata map
// is open (any key may be added), but its reserved keys always hold one
// stored form, and every value must be writable as JSON:
//
//   balances      "confirmedBalance", "unconfirmedBalance", "reservedBalance",
//                 "totalBalance", "watchOnlyBalance": canonical decimal text
//                 (optional "-", no leading zeros, zero as "0")
//   integers      "derivationIndex", "aggregateVersion", "addressCount",
//                 "utxoCount", "availableUtxoCount", "reservedUtxoCount",
//                 "spentUtxoCount", "notSpendableAloneUtxoCount": 64-bit ints
//   texts         "walletType", "lastUpdated" (a date-time there becomes its
//                 ISO-8601 text)
//   JSON columns  "addressesJson", "publicKeysJson": JSON text (a list or map
//                 is encoded)
//
// Plain functions without state.

#include <optional>
#include <string>
#include <string_view>

#include "platform/value/value.h"

namespace qm::wallet {

class WalletRowRules {
 public:
  // The canonical network name ("mainnet", "testnet" or "regtest", see
  // bsv::NetworkName::canonical) of a name; none for none.
  static std::optional<std::string> canonicalNetwork(const std::optional<std::string>& name);
  // "testnet": the network of a wallet row when neither the caller nor a
  // stored row names one.
  static const std::string& defaultNetwork();

  // The metadata map with every reserved entry in its stored form. A null
  // value stays null under any key. When nothing changes the very map given
  // is returned (identical), otherwise a copy in the same key order.
  // TypeError when `metadata` is not a map. ArgumentError, named after the
  // entry's key, carrying the value, and ending with its kind in
  // parentheses, when an entry cannot take its stored form:
  //   "Wallet metadata balance must be an integer number of satoshis (<kind>)"
  //   "Wallet metadata value must be an integer (<kind>)"
  //   "Wallet metadata value must be a string (<kind>)"
  //   "Wallet metadata JSON column must be a JSON string, list or map (<kind>)"
  //   "Wallet metadata value is not JSON (<kind>)" (a date-time, bytes, NaN,
  //     an infinity or text that is not UTF-8, anywhere in the value)
  static Value normalizeMetadata(const Value& metadata);
};

}  // namespace qm::wallet
