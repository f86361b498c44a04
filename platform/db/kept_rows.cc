#include "platform/db/kept_rows.h"

#include <cmath>
#include <cstring>

#include "platform/db/collection_core.h"

namespace qm::db::detail {

namespace {

void appendNumber(std::string& out, std::uint64_t n) {
  char bytes[sizeof n];
  std::memcpy(bytes, &n, sizeof n);
  out.append(bytes, sizeof n);
}

}  // namespace

KeptCollection::KeptCollection(const CollectionCore* core) : core(core) {
  const CollectionSchema& schema = *core->schema;
  for (const IndexSchema& index : schema.indexes()) {
    if (!index.unique || index.replace) continue;
    KeyedIndex keyedIndex{&index, {}};
    bool exact = true;
    for (const IndexPart& part : index.parts) {
      exact = exact && part.caseSensitive;
      keyedIndex.properties.push_back(*schema.propertyNumber(part.property));
    }
    if (exact) keyed.push_back(std::move(keyedIndex));
  }
}

const KeptCollection::KeyedIndex* KeptCollection::keyedIndex(const std::string& name) const {
  for (const KeyedIndex& k : keyed) {
    if (k.index->name == name) return &k;
  }
  return nullptr;
}

std::optional<std::string> KeptCollection::keyText(std::size_t slot, const std::vector<const DbValue*>& values) {
  std::string key;
  key.push_back(static_cast<char>(slot));
  for (const DbValue* value : values) {
    switch (value->kind()) {
      case DbValue::Kind::Text:
        key.push_back('t');
        appendNumber(key, value->asText().size());
        key += value->asText();
        break;
      case DbValue::Kind::Int:
        key.push_back('i');
        appendNumber(key, static_cast<std::uint64_t>(value->asInt()));
        break;
      case DbValue::Kind::Bool:
        // Stored as the integer 0 or 1, so it equals that integer.
        key.push_back('i');
        appendNumber(key, value->asBool() ? 1 : 0);
        break;
      case DbValue::Kind::DateTime:
        key.push_back('i');
        appendNumber(key, static_cast<std::uint64_t>(value->asDateTime().microsecondsSinceEpoch()));
        break;
      case DbValue::Kind::Bytes:
        key.push_back('b');
        appendNumber(key, value->asBytes().size());
        key.append(reinterpret_cast<const char*>(value->asBytes().data()), value->asBytes().size());
        break;
      default:
        // A null never clashes in a unique index; doubles and lists are no
        // keys worth keeping.
        return std::nullopt;
    }
  }
  return key;
}

std::optional<std::string> KeptCollection::keyOfRow(std::size_t slot, const Row& row) const {
  std::vector<const DbValue*> values;
  values.reserve(keyed[slot].properties.size());
  for (std::size_t n : keyed[slot].properties) values.push_back(&row.values()[n]);
  return keyText(slot, values);
}

bool KeptCollection::sameKeys(const Row& a, const Row& b) const {
  for (const KeyedIndex& k : keyed) {
    for (std::size_t n : k.properties) {
      if (!(a.values()[n] == b.values()[n])) return false;
    }
  }
  return true;
}

void KeptCollection::addKeys(const Row& row) {
  for (std::size_t slot = 0; slot < keyed.size(); ++slot) {
    if (std::optional<std::string> key = keyOfRow(slot, row)) byKey.insert_or_assign(std::move(*key), row.id());
  }
}

void KeptCollection::dropKeys(const Row& row) {
  for (std::size_t slot = 0; slot < keyed.size(); ++slot) {
    if (std::optional<std::string> key = keyOfRow(slot, row)) byKey.erase(*key);
  }
}

const Row& KeptCollection::keepRead(Row row) {
  auto it = rows.find(row.id());
  if (it == rows.end()) {
    addKeys(row);
    const std::int64_t id = row.id();
    it = rows.emplace(id, KeptRow{std::move(row), false, std::nullopt}).first;
  }
  return it->second.row;
}

void KeptCollection::keepWritten(const Row& row) {
  Row stored = asStored(row);
  auto it = rows.find(stored.id());
  if (it != rows.end()) {
    dropKeys(it->second.row);
    if (it->second.held) --held;
    it->second = KeptRow{std::move(stored), false, std::nullopt};
    addKeys(it->second.row);
    return;
  }
  addKeys(stored);
  const std::int64_t id = stored.id();
  rows.emplace(id, KeptRow{std::move(stored), false, std::nullopt});
}

void KeptCollection::hold(KeptRow& kept, const Row& row) {
  if (!kept.held) {
    // Not held, the kept version is SQLite's.
    kept.inSqlite = std::move(kept.row);
    kept.held = true;
    ++held;
  }
  kept.row = asStored(row);
}

bool KeptCollection::heldRowsChange(const std::vector<std::size_t>& properties) const {
  if (held == 0) return false;
  for (const auto& [id, kept] : rows) {
    if (!kept.held) continue;
    for (std::size_t n : properties) {
      if (!(kept.row.values()[n] == kept.inSqlite->values()[n])) return true;
    }
  }
  return false;
}

void KeptCollection::overlayHeld(std::vector<Row>& found) const {
  if (held == 0) return;
  for (Row& row : found) {
    if (auto it = rows.find(row.id()); it != rows.end() && it->second.held) row = it->second.row;
  }
}

Row asStored(Row row) {
  const auto& properties = row.schema().properties();
  auto& values = row.mutableValues();
  for (std::size_t i = 0; i < values.size() && i < properties.size(); ++i) {
    DbValue& value = values[i];
    if (value.kind() == DbValue::Kind::DateTime) {
      value = DateTime::fromMicrosecondsSinceEpoch(value.asDateTime().microsecondsSinceEpoch(), false);
    } else if (value.kind() == DbValue::Kind::Double && std::isnan(value.asDouble())) {
      // SQLite stores a NaN as NULL.
      value = DbValue();
    }
    if (value.isNull()) value = properties[i].readDefault();
  }
  return row;
}

}  // namespace qm::db::detail
