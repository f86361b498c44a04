/*
 * Keeps a wallet's addresses, watch addresses and derivation records by turning commands into
 * events and folding events into the state builder. The command side only reads the state and
 * returns events, an empty list meaning there is nothing to journal; the apply side makes the
 * changes. Index and chain of an address live in two metadata maps keyed by address, and readers
 * go through typed copies that drop malformed entries. Replay can collect derivations in a list
 * and record them in one batch, so the metadata lags behind the addresses until that batch is
 * written.
 */
#include "wallet/core/address_book.h"

#include <algorithm>
#include <set>

#include "platform/crypto/random.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "runtime/actor_message.h"
#include "wallet/core/book_support.h"

namespace qm::wallet {

namespace {

// The result points into `metadata`, so it must not outlive that map. An absent record and one
// that is not a map both give null, which the typed readers take as empty.
const ValueMap* recordOf(const FrozenMap& metadata, const char* key) {
  const Value* record = metadata.find(key);
  return record != nullptr && record->isMap() ? &record->asMap() : nullptr;
}

ValueMap typedIndices(const ValueMap* plain) {
  ValueMapBuilder typed;
  if (plain != nullptr) {
    for (const auto& [address, value] : *plain) {
      if (value.isInt()) typed.set(address, value);
    }
  }
  return std::move(typed).build();
}

// Brings two stored forms to one: a bool becomes 1 or 0, and an integer is kept only from 0 to 2.
// For example, true becomes 1, 2 stays 2, and 3 or a string is dropped.
ValueMap typedChains(const ValueMap* plain) {
  ValueMapBuilder typed;
  if (plain != nullptr) {
    for (const auto& [address, value] : *plain) {
      if (value.isBool()) {
        typed.set(address, Value(std::int64_t{value.asBool() ? 1 : 0}));
      } else if (value.isInt() && value.asInt() >= 0 && value.asInt() <= 2) {
        typed.set(address, value);
      }
    }
  }
  return std::move(typed).build();
}

// Writes `typed` under `key` unless the stored record already equals it.
void writeTyped(WalletStateBuilder& b, const char* key, ValueMap typed) {
  const Value* stored = b.metadata.find(key);
  Value value(std::move(typed));
  // Skipping an equal record avoids a needless put. An absent record does not count as equal, so
  // it is written even when `typed` is empty.
  if (stored != nullptr && *stored == value) return;
  b.metadata = b.metadata.put(key, std::move(value));
}

std::string trimmed(const std::string& text) {
  const auto begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string::npos) return "";
  const auto end = text.find_last_not_of(" \t\r\n");
  return text.substr(begin, end - begin + 1);
}

}  // namespace

ValueMap AddressBook::addressIndices(const FrozenMap& metadata) { return typedIndices(recordOf(metadata, kIndicesKey)); }

ValueMap AddressBook::addressChains(const FrozenMap& metadata) { return typedChains(recordOf(metadata, kChainsKey)); }

// An address without a usable chain record counts as receive, the same default
// applyAddressGenerated uses for an event without a chain.
AddressChain AddressBook::chainOf(const WalletState& state, const std::string& address) {
  const ValueMap chains = addressChains(state.bookMetadata());
  const Value* chain = chains.find(address);
  return chain == nullptr ? AddressChain::receive : addressChainFromIndex(chain->asInt());
}

// Gives one past the highest recorded change index, or 0 when there is none. Gaps are not
// refilled: change addresses at 0 and 3 give 4. An address needs both a chain and an index record
// to count, so derivations still deferred are not seen.
std::int64_t AddressBook::nextChangeIndex(const WalletState& state) {
  const ValueMap chains = addressChains(state.bookMetadata());
  const ValueMap indices = addressIndices(state.bookMetadata());
  std::int64_t next = 0;
  for (const auto& [address, chain] : chains) {
    if (chain.asInt() != 1) continue;
    const Value* index = indices.find(address);
    if (index != nullptr) next = std::max(next, index->asInt() + 1);
  }
  return next;
}

bool AddressBook::ownsWithoutWatch(const WalletState& state, const std::string& address) {
  return state.watchAddresses().containsKey(address) || state.addresses().containsKey(address);
}

std::string AddressBook::discoveredLabel(AddressChain chain, std::int64_t index) {
  return "Imported (" + std::string(enumName(chain)) + " #" + std::to_string(index) + ")";
}

std::vector<runtime::EventPtr> AddressBook::registerDiscoveredAddress(const WalletState& state,
                                                                      const RegisterDiscoveredAddressCommand& command) {
  if (!state.isCreated()) throw StateError("Cannot register discovered address for non-existent wallet");
  // Only derived addresses are checked here, so an address that is merely watched can still be
  // registered as discovered.
  if (state.addresses().containsKey(command.address)) return {};
  return {std::make_shared<AddressDiscoveredEvent>(
      command.walletId(),
      AddressDiscoveredFields{.address = command.address,
                              .derivationIndex = command.derivationIndex,
                              .chain = command.chain,
                              .transactionCount = command.transactionCount},
      runtime::EventOptions{.eventId = crypto::uuidV4(),
                            .timestamp = runtime::actorNow(),
                            .version = static_cast<int>(state.version() + 1)})};
}

std::vector<runtime::EventPtr> AddressBook::addWatchAddress(const WalletState& state,
                                                            const AddWatchAddressCommand& command) {
  if (!state.isCreated() || state.isDeleted()) {
    throw StateError("Cannot add a watch address to non-existent wallet " + command.walletId());
  }
  if (trimmed(command.address).empty()) throw ArgumentError("A watch address must not be empty");
  if (ownsWithoutWatch(state, command.address)) return {};
  // One clock reading serves both the registration time and the event timestamp, so the two agree.
  const DateTime now = runtime::actorNow();
  return {std::make_shared<WatchAddressAddedEvent>(
      command.walletId(),
      WatchAddressAddedFields{.address = command.address,
                              .scriptType = command.scriptType,
                              .label = command.label,
                              .registeredAt = now,
                              .reconciled = false},
      runtime::EventOptions{.timestamp = now, .version = static_cast<int>(state.version() + 1)})};
}

std::vector<runtime::EventPtr> AddressBook::reconcileWatchAddresses(const WalletState& state,
                                                                    const ReconcileWatchAddressesCommand& command) {
  if (!state.isCreated() || state.isDeleted()) return {};
  std::vector<runtime::EventPtr> events;
  std::set<std::string> seen;
  const DateTime now = runtime::actorNow();
  for (const auto& entry : command.addresses) {
    if (entry.address.empty()) continue;
    // The state does not change while this loop runs, so repeats within the command have to be
    // caught here; the first entry for an address wins.
    if (!seen.insert(entry.address).second) continue;
    if (ownsWithoutWatch(state, entry.address)) continue;
    // The version is computed before the event is appended, so the list size counts the earlier
    // events only. At state version 7 the first event gets 8 and the second 9; skipped entries
    // leave no gap.
    events.push_back(std::make_shared<WatchAddressAddedEvent>(
        command.walletId(),
        WatchAddressAddedFields{.address = entry.address,
                                .scriptType = entry.scriptType,
                                .label = entry.label,
                                .registeredAt = entry.registeredAt.value_or(now),
                                .reconciled = true},
        runtime::EventOptions{.timestamp = now,
                              .version = static_cast<int>(state.version() + static_cast<std::int64_t>(events.size()) + 1)}));
  }
  if (!events.empty()) {
    Logger::get("BitcoinWalletAggregate")
        .info("Wallet " + command.walletId() + ": journaled " + std::to_string(events.size()) +
              " watch address(es) registered before watch addresses were journaled");
  }
  return events;
}

void AddressBook::applyAddressGenerated(WalletStateBuilder& b, const AddressGeneratedEvent& e,
                                        std::vector<Derivation>* deferred) {
  const AddressChain chain = e.chain.value_or(AddressChain::receive);
  b.addresses.putInPlace(e.address, e.label);
  // Change addresses must not move this counter, as their next index comes from the records
  // through nextChangeIndex.
  if (chain != AddressChain::change) b.nextDerivationIndex = e.derivationIndex + 1;
  // With a list given, the caller must later pass it to recordAddressDerivations, or the index and
  // chain of this address never reach the metadata.
  if (deferred != nullptr) {
    deferred->push_back(Derivation{e.address, e.derivationIndex, chain});
  } else {
    recordAddressDerivation(b, e.address, e.derivationIndex, chain);
  }
  stamp(b, e);
}

void AddressBook::applyAddressDiscovered(WalletStateBuilder& b, const AddressDiscoveredEvent& e,
                                         std::vector<Derivation>* deferred) {
  b.addresses.putInPlace(e.address, discoveredLabel(e.chain, e.derivationIndex));
  if (deferred != nullptr) {
    deferred->push_back(Derivation{e.address, e.derivationIndex, e.chain});
  } else {
    recordAddressDerivation(b, e.address, e.derivationIndex, e.chain);
  }
  // Discovery can report indices out of order, so the counter only moves up. With the counter at
  // 5, index 2 leaves it at 5 and index 9 makes it 10.
  if (e.chain == AddressChain::receive && e.derivationIndex >= b.nextDerivationIndex) {
    b.nextDerivationIndex = e.derivationIndex + 1;
  }
  stamp(b, e);
}

// Only the script type goes into the map; the event's label and registration time are not copied
// here.
void AddressBook::applyWatchAddressAdded(WalletStateBuilder& b, const WatchAddressAddedEvent& e) {
  b.watchAddresses = b.watchAddresses.put(e.address, e.scriptType);
  stamp(b, e);
}

void AddressBook::applyAddressLabelUpdated(WalletStateBuilder& b, const AddressLabelUpdatedEvent& e) {
  b.addresses = b.addresses.put(e.address, e.newLabel);
  stamp(b, e);
}

void AddressBook::recordAddressDerivation(WalletStateBuilder& b, const std::string& address, std::int64_t index,
                                          AddressChain chain) {
  recordAddressDerivations(b, {Derivation{address, index, chain}});
}

// Both maps are copied and rebuilt once for the whole batch, which is why replay gains from
// deferring. Starting from the typed copies also drops malformed entries, and the last derivation
// wins when an address repeats.
void AddressBook::recordAddressDerivations(WalletStateBuilder& b, const std::vector<Derivation>& derivations) {
  if (derivations.empty()) return;
  ValueMapBuilder indices(addressIndices(b.metadata));
  ValueMapBuilder chains(addressChains(b.metadata));
  for (const auto& d : derivations) {
    indices.set(d.address, Value(d.index));
    chains.set(d.address, Value(addressChainNumber(d.chain)));
  }
  b.metadata = b.metadata.put(kIndicesKey, std::move(indices).buildValue()).put(kChainsKey, std::move(chains).buildValue());
}

// Rewrites both records in typed form, so a chain stored as true ends up as 1. Running it again
// changes nothing.
void AddressBook::normaliseDerivationRecords(WalletStateBuilder& b) {
  writeTyped(b, kIndicesKey, addressIndices(b.metadata));
  writeTyped(b, kChainsKey, addressChains(b.metadata));
}

}  // namespace qm::wallet
