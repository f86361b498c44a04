#pragma once

// `WalletMetadataKeys`: the guard of a wallet's metadata map, which holds both
// the wallet's own records (under 30 reserved keys) and the host
// application's free entries (any other key). The host may never write a
// reserved key; at creation only "network" may come from it, and the wallet
// overwrites it with its own network name all the same.
//
// `frozenRecord` turns a record read from that map into an immutable map.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/value/freeze.h"
#include "platform/value/value.h"

namespace qm::wallet {

class WalletMetadataKeys {
 public:
  WalletMetadataKeys() = delete;

  // The 30 reserved keys, in their fixed order.
  static const std::array<std::string_view, 30>& reserved();
  // Whether `key` is reserved; at creation "network" is not.
  static bool isReserved(std::string_view key, bool creation = false);
  // The reserved keys of a map, in the map's order; none for a missing map
  // or a value that is not a map.
  static std::vector<std::string> reservedIn(const std::optional<Value>& map, bool creation = false);
  // ArgumentError "<name> names wallet metadata keys reserved for the wallet:
  // <keys>; use other keys" (keys joined by ", ", in the map's order) when
  // the map holds any; otherwise nothing.
  static void requireHostMetadata(const std::optional<Value>& map, const std::string& name, bool creation = false);
  // The map without its reserved keys: the map itself when it holds none,
  // otherwise a new map of the other entries in their order. TypeError for a
  // value that is not a map.
  static Value hostEntries(const Value& map, bool creation = false);
};

// A record of the metadata map as an immutable map: a persistent map as it
// is, a map value as a persistent map in its order. TypeError for anything
// else.
FrozenMap frozenRecord(const Value& map);
inline const FrozenMap& frozenRecord(const FrozenMap& map) { return map; }

}  // namespace qm::wallet
