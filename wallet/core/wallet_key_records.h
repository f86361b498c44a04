#pragma once

// The key book's reading of the address records a wallet state keeps in its
// metadata: "address_indices" (address to derivation index) and
// "address_chains" (address to chain number 0, 1 or 2; the older form held a
// flag, true for change). Read leniently: an entry of another kind counts as
// absent, so a damaged record never stops a key from being found by its
// other rules.

#include <cstdint>
#include <optional>
#include <string_view>

#include "wallet/model/address_chain.h"
#include "wallet/model/wallet_state.h"

namespace qm::wallet {

class WalletKeyRecords {
 public:
  WalletKeyRecords() = delete;

  // The recorded derivation index of the address, or none.
  static std::optional<std::int64_t> addressIndex(const WalletState& state, std::string_view address);
  // The recorded chain of the address; receive when none is recorded.
  static AddressChain chainOf(const WalletState& state, std::string_view address);
  // One more than the highest index recorded on the change chain (among
  // addresses with an index); 0 when there is none.
  static std::int64_t nextChangeIndex(const WalletState& state);
};

}  // namespace qm::wallet
