/*
 * Keeps the lock-key record as a map used like a set: reading takes the keys and ignores the
 * values.
 */
#include "wallet/core/lock_keys.h"

namespace qm::wallet {

namespace {
constexpr const char* kRecord = "lock_keys";
}

std::set<std::string> LockKeys::lockKeyAddresses(const FrozenMap& metadata) {
  std::set<std::string> out;
  const Value* record = metadata.find(kRecord);
  if (record == nullptr || !record->isMap()) return out;
  for (const auto& [address, value] : record->asMap()) out.insert(address);
  return out;
}

void LockKeys::applyLockKeyAdded(WalletStateBuilder& builder, const LockKeyAddedEvent& event) {
  builder.addresses = builder.addresses.put(event.address, std::string(kLabel));
  // The entries are copied, extended and put back whole. Adding an address twice leaves one entry,
  // so applying the event again does no harm.
  const Value* record = builder.metadata.find(kRecord);
  ValueMapBuilder entries = record != nullptr && record->isMap() ? ValueMapBuilder(record->asMap()) : ValueMapBuilder();
  entries.set(event.address, Value(true));
  builder.metadata = builder.metadata.put(kRecord, std::move(entries).buildValue());
}

}  // namespace qm::wallet
