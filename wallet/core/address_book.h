#pragma once

// `AddressBook`: the wallet state's knowledge of addresses, as operations on
// WalletState and WalletStateBuilder with no state of their own:
// - `addresses` (address -> label): exactly the wallet's own addresses;
// - `watchAddresses` (address -> script type): watched, not owned;
// - `nextDerivationIndex`: the index of the next receive address (1 right
//   after creation: the root address has index 0);
// - the records "address_indices" (address -> derivation index) and
//   "address_chains" (address -> 0 receive, 1 change, 2 delegated) of the
//   state's metadata.
// The records are read leniently (older snapshots wrote a change flag where
// the chain number is now, and plain maps of any values) and always written
// in their typed form: integer values only.

#include <cstdint>
#include <string>
#include <vector>

#include "platform/value/freeze.h"
#include "platform/value/value.h"
#include "runtime/event.h"
#include "wallet/core/wallet_commands.h"
#include "wallet/core/wallet_events.h"
#include "wallet/model/address_chain.h"
#include "wallet/model/wallet_state.h"

namespace qm::wallet {

class AddressBook {
 public:
  AddressBook() = delete;

  static constexpr const char* kIndicesKey = "address_indices";
  static constexpr const char* kChainsKey = "address_chains";

  // The typed "address_indices" record: the entries whose value is an
  // integer; empty when the record is missing or not a map.
  static ValueMap addressIndices(const FrozenMap& metadata);
  // The typed "address_chains" record: true -> 1, false -> 0, an integer 0
  // to 2 kept, every other value dropped; empty when missing or not a map.
  static ValueMap addressChains(const FrozenMap& metadata);
  // The recorded chain of an address; receive when none is recorded.
  static AddressChain chainOf(const WalletState& state, const std::string& address);
  // One above the highest index recorded on the change chain (among
  // addresses with both records); 0 when there is none.
  static std::int64_t nextChangeIndex(const WalletState& state);
  // True when the address is watched or is one of the wallet's addresses.
  static bool ownsWithoutWatch(const WalletState& state, const std::string& address);
  // "Imported (<chain name> #<index>)".
  static std::string discoveredLabel(AddressChain chain, std::int64_t index);

  // Command operations; each returns the events to journal.
  // StateError "Cannot register discovered address for non-existent wallet";
  // no events for an address the wallet has; else one AddressDiscoveredEvent
  // with a bare UUID v4 as event id.
  static std::vector<runtime::EventPtr> registerDiscoveredAddress(const WalletState& state,
                                                                   const RegisterDiscoveredAddressCommand& command);
  // StateError "Cannot add a watch address to non-existent wallet <id>" (not
  // created, or deleted); ArgumentError "A watch address must not be empty"
  // (after trimming); no events for an address owned or watched already.
  static std::vector<runtime::EventPtr> addWatchAddress(const WalletState& state, const AddWatchAddressCommand& command);
  // The legacy watch addresses that are new, one event each (reconciled
  // true), skipping empty, owned, watched and repeated addresses; no events
  // and no error for a wallet not created or deleted.
  static std::vector<runtime::EventPtr> reconcileWatchAddresses(const WalletState& state,
                                                                 const ReconcileWatchAddressesCommand& command);

  // One derivation to record.
  struct Derivation {
    std::string address;
    std::int64_t index = 0;
    AddressChain chain = AddressChain::receive;
  };

  // Event application; each also takes the event's version and timestamp.
  // With `deferred`, the two address events append their derivation to it
  // instead of rewriting the records (a replay writes them in one go with
  // recordAddressDerivations; rewriting both records per event would make a
  // replay quadratic in the number of addresses).
  static void applyAddressGenerated(WalletStateBuilder& b, const AddressGeneratedEvent& e,
                                    std::vector<Derivation>* deferred = nullptr);
  static void applyAddressDiscovered(WalletStateBuilder& b, const AddressDiscoveredEvent& e,
                                     std::vector<Derivation>* deferred = nullptr);
  static void applyWatchAddressAdded(WalletStateBuilder& b, const WatchAddressAddedEvent& e);
  static void applyAddressLabelUpdated(WalletStateBuilder& b, const AddressLabelUpdatedEvent& e);

  // Records the address at `index` of `chain` in both typed records.
  static void recordAddressDerivation(WalletStateBuilder& b, const std::string& address, std::int64_t index,
                                      AddressChain chain);
  // Records each derivation in turn, rewriting each record once.
  static void recordAddressDerivations(WalletStateBuilder& b, const std::vector<Derivation>& derivations);
  // Writes both records back in their typed form where the stored one
  // differs (host metadata at creation may carry plain ones).
  static void normaliseDerivationRecords(WalletStateBuilder& b);
  // The same for a state restored from a snapshot.
  static void typeRestoredDerivationRecords(WalletStateBuilder& b) { normaliseDerivationRecords(b); }
};

}  // namespace qm::wallet
