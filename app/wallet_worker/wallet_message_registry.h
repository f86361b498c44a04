#pragma once

// `WalletMessageRegistry`: turns a map that crossed between the loops back
// into its message object, by the map's "type".
//
// Each event loop has its own registry (both loops register the same table at
// their start), created empty on first use and never emptied; only that loop
// touches it. A failed fromJson registers and changes nothing.

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/catalogue_registry.h"
#include "app/wallet_worker/wallet_isolate_message.h"
#include "platform/value/value.h"

namespace qm::app::worker {

using WalletMessageTable = catalogue::CatalogueRegistry<WalletIsolateMessageBase>;
using WalletMessagePtr = WalletMessageTable::MessagePtr;
using WalletMessageFactory = WalletMessageTable::Factory;
using WalletMessageType = WalletMessageTable::Entry;

// The entry of a catalogue class: its "type" and its fromJson.
template <class D>
constexpr WalletMessageType messageTypeOf() {
  return WalletMessageTable::entryOf<D>();
}

class WalletMessageRegistry {
 public:
  // Adds every entry to the calling loop's registry; an entry for a name
  // already present replaces the earlier factory. StateError without a loop.
  static void registerAll(std::span<const WalletMessageType> entries) { WalletMessageTable::registerAll(entries); }
  // Rebuilds one message: TypeError when "type" is neither text nor null,
  // ArgumentError "Message JSON missing \"type\" field" when absent or null,
  // ArgumentError "Unknown message type: <name>. Register it with
  // WalletMessageRegistry.register()" for a name not registered; otherwise
  // the factory's message or failure.
  static WalletMessagePtr fromJson(const ValueMap& map);
  // Whether the calling loop's registry knows the name.
  static bool isRegistered(std::string_view type) { return WalletMessageTable::isRegistered(type); }
  // How many names the calling loop's registry holds.
  static std::size_t size() { return WalletMessageTable::size(); }
  // Every name the calling loop's registry holds, in ascending order.
  static std::vector<std::string> types() { return WalletMessageTable::types(); }
};

}  // namespace qm::app::worker
