/*
 * Turns an index or a stored row's fields into a chain. The row reader hands integers to the index
 * reader, so a bad number fails on "index" even when it came from a row.
 */
#include "wallet/model/address_chain.h"

#include <string>

#include "platform/log/errors.h"

namespace qm::wallet {

namespace {
constexpr const char* kNotAChain = "not an address chain (0 receive, 1 change, 2 delegated)";
}  // namespace

AddressChain addressChainFromIndex(std::int64_t index) {
  // Checked before the cast, which would otherwise turn 3 into a value with no enumerator.
  if (index < 0 || index >= static_cast<std::int64_t>(kEnumCount<AddressChain>)) {
    throw ArgumentError("index", kNotAChain, std::to_string(index));
  }
  return static_cast<AddressChain>(index);
}

AddressChain addressChainFromRecord(std::optional<bool> isChange, const Value& chain) {
  if (chain.isNull()) return isChange.value_or(false) ? AddressChain::change : AddressChain::receive;
  if (chain.isInt()) return addressChainFromIndex(chain.asInt());
  if (chain.isText()) {
    if (auto named = enumByName<AddressChain>(chain.asText())) return *named;
  }
  throw ArgumentError("chain", kNotAChain, chain.isText() ? chain.asText() : chain.toString());
}

}  // namespace qm::wallet
