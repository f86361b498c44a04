#pragma once

// `DiscoveredAddress`: one address checked by address discovery, with what
// the block explorer holds for it: its confirmed history, and the payments
// still unmined on their way to it. Immutable.

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "wallet/model/address_chain.h"

namespace qm::wallet {

struct DiscoveredAddress {
  std::string address;  // Base58Check P2PKH
  std::int64_t index = 0;  // within its chain (0 for a WIF key's address)
  AddressChain chain = AddressChain::receive;
  std::int64_t transactionCount = 0;  // entries of its confirmed history
  std::vector<std::string> txids;     // in the explorer's order
  // The unmined transactions paying it (its outputs not yet in a block,
  // spent onward or not), asked of an address without confirmed history.
  std::vector<std::string> unminedTxids = {};
  // Those of them whose every output to it an unmined transaction already
  // spends: they use the address, but leave no coin of it to bring in.
  std::vector<std::string> spentOnwardTxids = {};

  // Whether it is used: it has a confirmed history, or a payment on its
  // way, even one already spent onward (a key paid minutes before its
  // import is no unused key).
  bool used() const { return transactionCount > 0 || !unminedTxids.empty(); }

  bool operator==(const DiscoveredAddress&) const = default;
};

// How many of `addresses` are used (above). An address checked and found
// with neither is not, whichever list named it.
inline std::int64_t usedAddressCount(const std::vector<DiscoveredAddress>& addresses) {
  return static_cast<std::int64_t>(
      std::count_if(addresses.begin(), addresses.end(), [](const DiscoveredAddress& a) { return a.used(); }));
}

// `lead` then "N unmined payment(s) on the way" for `count` payments on their
// way, said in the log beside the confirmed transactions found; nothing when
// there is none.
inline std::string unminedOnTheWayText(std::size_t count, std::string_view lead) {
  if (count == 0) return std::string();
  return std::string(lead) + std::to_string(count) + " unmined payment(s) on the way";
}

}  // namespace qm::wallet
