#pragma once

// `DiscoveredAddress`: one address checked by address discovery, with what
// the block explorer's confirmed history holds for it. Immutable.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "wallet/model/address_chain.h"

namespace qm::wallet {

struct DiscoveredAddress {
  std::string address;  // Base58Check P2PKH
  std::int64_t index = 0;  // within its chain (0 for a WIF key's address)
  AddressChain chain = AddressChain::receive;
  std::int64_t transactionCount = 0;  // entries of its history
  std::vector<std::string> txids;     // in the explorer's order

  bool operator==(const DiscoveredAddress&) const = default;
};

// How many of `addresses` the explorer gave a history: the used ones. An
// address checked and found without history is not used, whichever list
// named it.
inline std::int64_t usedAddressCount(const std::vector<DiscoveredAddress>& addresses) {
  return static_cast<std::int64_t>(std::count_if(addresses.begin(), addresses.end(),
                                                 [](const DiscoveredAddress& a) { return a.transactionCount > 0; }));
}

}  // namespace qm::wallet
