/*
 * Freezing here is mostly a kind check that hands the argument back; a new container is built only
 * when a Value map becomes a FrozenMap or the reverse.
 */
#include "platform/value/freeze.h"

#include "platform/log/errors.h"

namespace qm {

Value freezeDeep(const Value& value) { return value; }

FrozenMap freezeDeep(const FrozenMap& map) { return map; }

FrozenMap freezeMap(const Value& map) { return FrozenMap::of(map.asMap()); }

FrozenMap freezeMap(const FrozenMap& map) { return map; }

Value unmodifiableDeepCopy(const Value& value) { return value; }

Value unmodifiableDeepCopy(const FrozenMap& map) {
  ValueMapBuilder b;
  // Entries are set in the order forEach visits them, which fixes the key order of the built map.
  map.forEach([&b](const std::string& k, const Value& v) { b.set(k, v); });
  return std::move(b).buildValue();
}

Value frozenPlainMap(const Value& map) {
  map.asMap();  // kind check
  return map;
}

Value frozenPlainMap(const FrozenMap& map) { return unmodifiableDeepCopy(map); }

// Null is tested first because frozenPlainMap throws TypeError for it.
Value frozenPlainMapOrNull(const Value& map) { return map.isNull() ? Value() : frozenPlainMap(map); }

std::optional<Value> frozenPlainMapOrNull(const std::optional<Value>& map) {
  if (!map) return std::nullopt;
  // An optional that holds a null Value still throws here; only an empty optional gives nullopt.
  return frozenPlainMap(*map);
}

Value frozenListOrNull(const Value& list) {
  if (list.isNull()) return list;
  list.asList();  // kind check
  return list;
}

ValueList frozenMapList(const ValueList& list) {
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (!list[i].isMap()) {
      throw TypeError("expected map at index " + std::to_string(i) + ", got " +
                      std::string(list[i].kindName()));
    }
  }
  return list;
}

Value frozenMapList(const Value& list) {
  // Called for its element checks alone; the returned list is dropped.
  frozenMapList(list.asList());
  return list;
}

}  // namespace qm
