#pragma once

// Helpers with which value types, commands and events make the maps and lists
// they are given immutable.
//
// A `Value` is already deeply immutable, so for Values these are plain
// conversions: they check the kind and hand the value back, sharing it. The
// one real conversion is between a Value map and a `FrozenMap` (the persistent
// map of text keys to Values that states keep and update cheaply).

#include <optional>
#include <string>
#include <vector>

#include "platform/value/persistent_map.h"
#include "platform/value/value.h"

namespace qm {

using FrozenMap = PersistentMap<std::string, Value>;

// Returns the value unchanged (nested maps and lists are already frozen).
Value freezeDeep(const Value& value);
// A persistent map is returned unchanged.
FrozenMap freezeDeep(const FrozenMap& map);

// A map value as a persistent map, entries in the map's order. TypeError
// "expected map, got <kind>" for anything else, null included.
FrozenMap freezeMap(const Value& map);
FrozenMap freezeMap(const FrozenMap& map);

// The value unchanged; a persistent map becomes a plain map value in its order.
Value unmodifiableDeepCopy(const Value& value);
Value unmodifiableDeepCopy(const FrozenMap& map);

// The map value itself (TypeError when not a map); a persistent map as a plain
// map value.
Value frozenPlainMap(const Value& map);
Value frozenPlainMap(const FrozenMap& map);

// Null for null, otherwise frozenPlainMap.
Value frozenPlainMapOrNull(const Value& map);
std::optional<Value> frozenPlainMapOrNull(const std::optional<Value>& map);

// Null for null, otherwise the list value itself (TypeError when not a list).
Value frozenListOrNull(const Value& list);
template <class T>
std::optional<std::vector<T>> frozenListOrNull(std::optional<std::vector<T>> list) {
  return list;
}

// A list of maps: each element checked to be a map (TypeError naming the
// index otherwise).
Value frozenMapList(const Value& list);
ValueList frozenMapList(const ValueList& list);

}  // namespace qm
