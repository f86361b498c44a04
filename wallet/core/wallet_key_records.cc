/*
 * Answers questions about an address by reading two maps in the state's metadata, through helpers
 * that turn a missing or wrongly typed entry into no value. Nothing is written or cached, so each
 * answer depends on the state passed in.
 */
#include "wallet/core/wallet_key_records.h"

#include <algorithm>
#include <string>

namespace qm::wallet {

namespace {

const ValueMap* record(const WalletState& state, const char* name) {
  const Value* value = state.metadata().find(name);
  return value != nullptr && value->isMap() ? &value->asMap() : nullptr;
}

// Accepts the flag and the number form alike. The range is tested before the conversion, so 3 or
// -1 gives no chain instead of reaching addressChainFromIndex.
std::optional<AddressChain> chainValue(const Value& value) {
  if (value.isBool()) return value.asBool() ? AddressChain::change : AddressChain::receive;
  if (value.isInt() && value.asInt() >= 0 && value.asInt() <= 2) return addressChainFromIndex(value.asInt());
  return std::nullopt;
}

}  // namespace

std::optional<std::int64_t> WalletKeyRecords::addressIndex(const WalletState& state, std::string_view address) {
  const ValueMap* indices = record(state, "address_indices");
  if (indices == nullptr) return std::nullopt;
  const Value* index = indices->find(address);
  if (index == nullptr || !index->isInt()) return std::nullopt;
  return index->asInt();
}

AddressChain WalletKeyRecords::chainOf(const WalletState& state, std::string_view address) {
  const ValueMap* chains = record(state, "address_chains");
  if (chains == nullptr) return AddressChain::receive;
  const Value* chain = chains->find(address);
  if (chain == nullptr) return AddressChain::receive;
  return chainValue(*chain).value_or(AddressChain::receive);
}

std::int64_t WalletKeyRecords::nextChangeIndex(const WalletState& state) {
  const ValueMap* chains = record(state, "address_chains");
  if (chains == nullptr) return 0;
  std::int64_t next = 0;
  for (const auto& [address, chain] : *chains) {
    if (chainValue(chain) != AddressChain::change) continue;
    // Change indices 0 and 4 give 5, so gaps are not filled again. A change address without an
    // integer index adds nothing.
    if (const auto index = addressIndex(state, address)) next = std::max(next, *index + 1);
  }
  return next;
}

}  // namespace qm::wallet
