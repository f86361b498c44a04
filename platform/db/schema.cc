#include "platform/db/schema.h"

#include <algorithm>
#include <set>

#include "platform/db/db_errors.h"
#include "platform/log/errors.h"

namespace qm::db {

std::string_view typeName(PropertyType type) {
  switch (type) {
    case PropertyType::Text: return "text";
    case PropertyType::Int: return "64-bit integer";
    case PropertyType::Bool: return "flag";
    case PropertyType::DateTime: return "date-time";
    case PropertyType::Double: return "double";
    case PropertyType::Bytes: return "bytes";
    case PropertyType::TextList: return "list of texts";
    case PropertyType::IntList: return "list of 64-bit integers";
    case PropertyType::BytesList: return "list of bytes";
  }
  return "?";
}

DbValue::Kind valueKind(PropertyType type) {
  switch (type) {
    case PropertyType::Text: return DbValue::Kind::Text;
    case PropertyType::Int: return DbValue::Kind::Int;
    case PropertyType::Bool: return DbValue::Kind::Bool;
    case PropertyType::DateTime: return DbValue::Kind::DateTime;
    case PropertyType::Double: return DbValue::Kind::Double;
    case PropertyType::Bytes: return DbValue::Kind::Bytes;
    case PropertyType::TextList: return DbValue::Kind::TextList;
    case PropertyType::IntList: return DbValue::Kind::IntList;
    case PropertyType::BytesList: return DbValue::Kind::BytesList;
  }
  return DbValue::Kind::Null;
}

DbValue PropertySchema::readDefault() const {
  if (optional) return {};
  if (!defaultValue.isNull()) return defaultValue;
  switch (type) {
    case PropertyType::Text: return std::string();
    case PropertyType::Int: return kAutoIncrement;  // the smallest 64-bit integer
    case PropertyType::Bool: return false;
    case PropertyType::DateTime: return DateTime::fromMicrosecondsSinceEpoch(0, false);
    case PropertyType::Double: return 0.0;
    case PropertyType::Bytes: return Bytes{};
    case PropertyType::TextList: return std::vector<std::string>{};
    case PropertyType::IntList: return std::vector<std::int64_t>{};
    case PropertyType::BytesList: return std::vector<Bytes>{};
  }
  return {};
}

namespace prop {
namespace {
PropertySchema make(std::string name, PropertyType type, bool optional) {
  PropertySchema p;
  p.name = std::move(name);
  p.type = type;
  p.optional = optional;
  return p;
}
}  // namespace
PropertySchema text(std::string name, bool optional) { return make(std::move(name), PropertyType::Text, optional); }
PropertySchema integer(std::string name, bool optional) { return make(std::move(name), PropertyType::Int, optional); }
PropertySchema flag(std::string name, bool optional) { return make(std::move(name), PropertyType::Bool, optional); }
PropertySchema dateTime(std::string name, bool optional) {
  return make(std::move(name), PropertyType::DateTime, optional);
}
PropertySchema real(std::string name, bool optional) { return make(std::move(name), PropertyType::Double, optional); }
PropertySchema bytes(std::string name, bool optional) { return make(std::move(name), PropertyType::Bytes, optional); }
PropertySchema textList(std::string name, bool optional) {
  return make(std::move(name), PropertyType::TextList, optional);
}
PropertySchema intList(std::string name, bool optional) {
  return make(std::move(name), PropertyType::IntList, optional);
}
PropertySchema bytesList(std::string name, bool optional) {
  return make(std::move(name), PropertyType::BytesList, optional);
}
PropertySchema withDefault(PropertySchema p, DbValue value) {
  if (!value.isNull() && value.kind() != valueKind(p.type)) {
    throw ArgumentError("defaultValue", "is not a " + std::string(typeName(p.type)), value.debugString());
  }
  p.defaultValue = std::move(value);
  return p;
}
}  // namespace prop

bool isIdentifier(std::string_view name) {
  if (name.empty() || name.size() > 100) return false;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!alpha(name[0])) return false;
  for (char c : name) {
    if (!alpha(c) && !digit(c)) return false;
  }
  return true;
}

namespace {
void requireIdentifier(std::string_view what, const std::string& name) {
  if (!isIdentifier(name)) {
    throw ArgumentError(std::string(what), "must be a plain identifier ([A-Za-z_][A-Za-z0-9_]*)", name);
  }
}
}  // namespace

CollectionSchema::CollectionSchema(std::string name, std::vector<PropertySchema> properties,
                                   std::vector<IndexSchema> indexes, std::vector<std::string> droppedIndexes)
    : name_(std::move(name)),
      properties_(std::move(properties)),
      indexes_(std::move(indexes)),
      droppedIndexes_(std::move(droppedIndexes)) {
  requireIdentifier("collection", name_);
  // SQLite keeps its own tables under this prefix.
  std::string lower = name_;
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  if (lower.rfind("sqlite_", 0) == 0) throw ArgumentError("collection", "uses a reserved prefix", name_);

  std::sort(properties_.begin(), properties_.end(),
            [](const PropertySchema& a, const PropertySchema& b) { return a.name < b.name; });
  for (std::size_t n = 0; n < properties_.size(); ++n) numbers_.emplace(properties_[n].name, n);
  // At first each property is guessed to follow the one before it.
  followers_ = std::make_shared<std::vector<std::atomic<std::uint32_t>>>(properties_.size() + 1);
  for (std::size_t n = 0; n < properties_.size(); ++n) (*followers_)[n].store(static_cast<std::uint32_t>(n + 1));
  (*followers_)[properties_.size()].store(0);
  std::set<std::string> seen;
  for (const auto& p : properties_) {
    requireIdentifier("property", p.name);
    if (p.name == idName_) throw ArgumentError("property", "the id property is implicit", p.name);
    // Column names compare without case in SQLite.
    std::string key = p.name;
    std::transform(key.begin(), key.end(), key.begin(), [](unsigned char c) { return std::tolower(c); });
    if (!seen.insert(key).second) throw ArgumentError("property", "is declared twice", p.name);
    if (!p.defaultValue.isNull() && p.defaultValue.kind() != valueKind(p.type)) {
      throw ArgumentError("defaultValue", "does not match the type of " + p.name, p.defaultValue.debugString());
    }
  }

  std::set<std::string> indexNames;
  for (const auto& ix : indexes_) {
    requireIdentifier("index", ix.name);
    if (ix.name == idName_) throw ArgumentError("index", "is the name of the primary key", ix.name);
    if (!indexNames.insert(ix.name).second) throw ArgumentError("index", "is declared twice", ix.name);
    if (ix.parts.empty()) throw ArgumentError("index", "has no parts", ix.name);
    if (ix.replace && !ix.unique) throw ArgumentError("index", "replace needs a unique index", ix.name);
    for (const auto& part : ix.parts) {
      if (!propertyNumber(part.property)) {
        throw ArgumentError("index", "names an unknown property " + part.property, ix.name);
      }
    }
    if (!ix.onlyWhereSet.empty()) {
      if (ix.unique) throw ArgumentError("index", "onlyWhereSet cannot be unique", ix.name);
      if (!propertyNumber(ix.onlyWhereSet)) {
        throw ArgumentError("index", "names an unknown property " + ix.onlyWhereSet, ix.name);
      }
    }
  }
  for (const auto& dropped : droppedIndexes_) {
    requireIdentifier("index", dropped);
    if (!indexNames.insert(dropped).second) throw ArgumentError("index", "is kept and dropped, or dropped twice", dropped);
  }
  for (auto& ix : indexes_) {
    // A descriptor derived from another with some indexes left out (an
    // older file's, say) may lack the serving index: this one then keeps
    // its own copy, as it would without servedBy.
    if (!ix.servedBy.empty() && index(ix.servedBy) == nullptr) ix.servedBy.clear();
  }
  for (const auto& ix : indexes_) {
    if (!ix.stored && (ix.unique || !ix.onlyWhereSet.empty() || !ix.servedBy.empty())) {
      throw ArgumentError("index", "is unique, partial or served by another and cannot go unstored", ix.name);
    }
    if (ix.servedBy.empty()) continue;
    if (ix.unique || !ix.onlyWhereSet.empty()) {
      throw ArgumentError("index", "is unique or partial and needs an index of its own", ix.name);
    }
    const IndexSchema* by = index(ix.servedBy);
    if (by == nullptr || by == &ix) throw ArgumentError("index", "is served by no other index " + ix.servedBy, ix.name);
    if (!by->servedBy.empty() || !by->onlyWhereSet.empty() || !by->stored) {
      throw ArgumentError("index", "is served by an index without rows of its own " + ix.servedBy, ix.name);
    }
    bool leads = by->parts.size() >= ix.parts.size();
    for (std::size_t i = 0; leads && i < ix.parts.size(); ++i) {
      leads = by->parts[i].property == ix.parts[i].property &&
              by->parts[i].caseSensitive == ix.parts[i].caseSensitive;
    }
    if (!leads) throw ArgumentError("index", "does not lead index " + ix.servedBy, ix.name);
  }
}

const PropertySchema& CollectionSchema::property(std::int64_t n) const {
  if (n < 0 || static_cast<std::size_t>(n) >= properties_.size()) {
    throw DatabaseError("Unknown property with id " + std::to_string(n));
  }
  return properties_[static_cast<std::size_t>(n)];
}

std::optional<std::size_t> CollectionSchema::propertyNumber(std::string_view name) const {
  auto it = numbers_.find(name);
  if (it == numbers_.end()) return std::nullopt;
  return it->second;
}

std::size_t CollectionSchema::requireProperty(std::string_view name) const {
  // Entity conversions read and set a row's properties by name, each in its
  // own fixed order: the property that followed the one found last (on this
  // thread, for this schema) the last time is tried before the name table.
  // The guess is checked against this schema's own names.
  thread_local const CollectionSchema* hintSchema = nullptr;
  thread_local std::size_t last = 0;
  const std::size_t none = properties_.size();
  // Another schema's place, or one of a schema gone from this address.
  if (hintSchema != this || last > none) last = none;
  std::atomic<std::uint32_t>& follower = (*followers_)[last];
  const std::size_t guess = follower.load(std::memory_order_relaxed);
  if (guess < properties_.size() && properties_[guess].name == name) {
    hintSchema = this;
    last = guess;
    return guess;
  }
  if (auto n = propertyNumber(name)) {
    follower.store(static_cast<std::uint32_t>(*n), std::memory_order_relaxed);
    hintSchema = this;
    last = *n;
    return *n;
  }
  throw ArgumentError("property", "is not a property of " + name_, std::string(name));
}

const IndexSchema* CollectionSchema::index(std::string_view name) const {
  for (const auto& ix : indexes_) {
    if (ix.name == name) return &ix;
  }
  return nullptr;
}

}  // namespace qm::db
