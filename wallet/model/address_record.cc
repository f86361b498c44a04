/*
 * Picks an address's key source by purpose first, so a lock key that also has a type-42 derivation
 * keeps its lock path.
 */
#include "wallet/model/address_record.h"

namespace qm::wallet {

std::optional<KeyPath> AddressMetadata::keyPath() const {
  if (purpose == "watch") return std::nullopt;
  if (purpose == "lock-key") return KeyPath(LockKeyPath{address});
  if (type42Derivation) return KeyPath(Type42KeyPath{*type42Derivation});
  return KeyPath(HdKeyPath{derivationIndex.value_or(0), chain.value_or(AddressChain::receive)});
}

}  // namespace qm::wallet
