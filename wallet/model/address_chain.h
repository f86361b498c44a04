#pragma once

// `AddressChain`: the chain of an HD address, the first component of its
// path m/chain/index below the wallet's account key: receive (0), change (1)
// and delegated (2). A watch-only wallet derives its non-change addresses on
// delegated. Text form "AddressChain.<name>".

#include <cstdint>
#include <optional>

#include "platform/value/value.h"
#include "wallet/model/enum.h"

namespace qm::wallet {

QM_ENUM(AddressChain, receive, change, delegated)

// The chain's number in an HD path: 0, 1 or 2.
constexpr std::int64_t addressChainNumber(AddressChain chain) { return static_cast<std::int64_t>(enumIndex(chain)); }

// The chain of index 0, 1 or 2. ArgumentError on "index" ("not an address
// chain (0 receive, 1 change, 2 delegated)", the index as value) otherwise.
AddressChain addressChainFromIndex(std::int64_t index);

// The chain of a stored row: an integer `chain` is read as an index, a text
// `chain` as a name (ArgumentError on "chain" for a name no chain has, or for
// a value of any other kind); without a chain (null), change when `isChange`
// is true and receive otherwise (none counts as false).
AddressChain addressChainFromRecord(std::optional<bool> isChange, const Value& chain);

}  // namespace qm::wallet
