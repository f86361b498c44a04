/*
 * Reads and rewrites the record collections kept in a wallet's metadata. The readers look a key up
 * in the frozen map and tolerate a missing value or another kind by giving an empty result. The
 * writers return a new value and leave their argument as it was, so a caller has to store the
 * result itself.
 */
#include "wallet/core/wallet_records.h"

#include "wallet/model/value_fields.h"

namespace qm::wallet::records {

ValueMap collection(const FrozenMap& metadata, std::string_view key) {
  const Value* stored = metadata.find(std::string(key));
  if (stored == nullptr) return {};
  if (stored->isMap()) return stored->asMap();
  if (!stored->isList()) return {};
  ValueMapBuilder map;
  for (const Value& element : stored->asList()) {
    if (!element.isMap()) continue;
    const Value* txid = element.get("txid");
    // A record without an id has no key to stand under. A null id is skipped too, since it would
    // otherwise be turned into text and become a key.
    if (txid == nullptr || txid->isNull()) continue;
    map.set(textOf(*txid), element);
  }
  return std::move(map).build();
}

std::optional<Value> find(const FrozenMap& metadata, std::string_view key, std::string_view txid) {
  const Value* stored = metadata.find(std::string(key));
  if (stored == nullptr) return std::nullopt;
  if (stored->isMap()) {
    const Value* record = stored->asMap().find(txid);
    if (record == nullptr) return std::nullopt;
    // A malformed record still counts as present: the caller gets an empty record and not none, so
    // it can tell a known txid from an unknown one.
    return record->isMap() ? *record : Value::emptyMap();
  }
  if (stored->isList()) {
    for (const Value& element : stored->asList()) {
      if (!element.isMap()) continue;
      const Value* id = element.get("txid");
      // The first match wins here, while `collection` keeps the last. For a list with two records
      // of txid "a", this returns the first and the converted map holds the second.
      if (id != nullptr && !id->isNull() && textOf(*id) == txid) return element;
    }
  }
  return std::nullopt;
}

ValueMap holds(const FrozenMap& metadata) {
  const Value* stored = metadata.find("deferredHolds");
  if (stored == nullptr || !stored->isMap()) return {};
  const ValueMap& map = stored->asMap();
  // One holder of another kind is enough to need a conversion, so the scan stops at the first.
  // When all are text the stored map is returned without building a new one.
  bool allText = true;
  for (const auto& [key, holder] : map) {
    if (!holder.isText()) {
      allText = false;
      break;
    }
  }
  if (allText) return map;
  ValueMapBuilder converted;
  for (const auto& [key, holder] : map) converted.set(key, Value(textOf(holder)));
  return std::move(converted).build();
}

std::optional<std::string> holderIn(const FrozenMap& metadata, std::string_view key) {
  const Value* stored = metadata.find("deferredHolds");
  if (stored == nullptr || !stored->isMap()) return std::nullopt;
  const Value* holder = stored->asMap().find(key);
  if (holder == nullptr) return std::nullopt;
  // Converts just this one holder, giving the same text `holds` would show for the key without
  // converting the whole map.
  return textOf(*holder);
}

std::optional<std::string> text(const Value& record, std::string_view key) {
  if (!record.isMap()) return std::nullopt;
  const Value* value = record.get(key);
  if (value == nullptr || value->isNull()) return std::nullopt;
  return textOf(*value);
}

std::vector<std::string> texts(const Value& record, std::string_view key) {
  std::vector<std::string> result;
  if (!record.isMap()) return result;
  const Value* value = record.get(key);
  if (value == nullptr || !value->isList()) return result;
  result.reserve(value->asList().size());
  // Elements are converted, not filtered, so the result has as many entries as the list and
  // positions match.
  for (const Value& element : value->asList()) result.push_back(textOf(element));
  return result;
}

ValueMap with(const ValueMap& map, const std::string& key, Value value) {
  ValueMapBuilder b(map);
  b.set(key, std::move(value));
  return std::move(b).build();
}

ValueMap without(const ValueMap& map, std::string_view key) {
  if (!map.contains(key)) return map;
  ValueMapBuilder b(map);
  b.remove(key);
  return std::move(b).build();
}

Value changed(const Value& record,
              std::initializer_list<std::pair<std::string_view, std::optional<Value>>> changes) {
  // A record that is not a map is treated as empty, so the result is a map in either case.
  ValueMapBuilder b = record.isMap() ? ValueMapBuilder(record.asMap()) : ValueMapBuilder();
  for (const auto& [key, value] : changes) {
    // No value means removal, whereas a present Value that holds null is set as an entry. The two
    // must not be mixed up by callers.
    if (value) {
      b.set(std::string(key), *value);
    } else {
      b.remove(key);
    }
  }
  return std::move(b).buildValue();
}

Value isoText(const DateTime& time) { return Value(time.toIso8601String()); }

}  // namespace qm::wallet::records
