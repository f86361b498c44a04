#pragma once

// Collection schema descriptors: what a collection stores and how it is
// indexed. A database instance is opened with a list of them; the tables,
// columns and indexes follow from the descriptors alone, and every name that
// reaches SQL text is checked to be a plain identifier first.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/db/db_value.h"

namespace qm::db {

// The id a row built in memory carries until its first write assigns one.
inline constexpr std::int64_t kAutoIncrement = std::numeric_limits<std::int64_t>::min();

enum class PropertyType { Text, Int, Bool, DateTime, Double, Bytes, TextList, IntList, BytesList };

std::string_view typeName(PropertyType type);

// The kind of value a property of `type` holds.
DbValue::Kind valueKind(PropertyType type);

struct PropertySchema {
  std::string name;
  PropertyType type = PropertyType::Text;
  // An optional property may be absent (reads as null). A non-optional one
  // that a stored row lacks (written before the property existed) reads as
  // its default.
  bool optional = false;
  // The default of a non-optional property; null means the type's own:
  // empty text, empty list, false, the Unix epoch (local), 0.0, empty bytes,
  // and the smallest 64-bit integer.
  DbValue defaultValue;

  // What a stored null reads as.
  DbValue readDefault() const;
};

// Shorthands for descriptors.
namespace prop {
PropertySchema text(std::string name, bool optional = false);
PropertySchema integer(std::string name, bool optional = false);
PropertySchema flag(std::string name, bool optional = false);
PropertySchema dateTime(std::string name, bool optional = false);
PropertySchema real(std::string name, bool optional = false);
PropertySchema bytes(std::string name, bool optional = false);
PropertySchema textList(std::string name, bool optional = false);
PropertySchema intList(std::string name, bool optional = false);
PropertySchema bytesList(std::string name, bool optional = false);
// The same property with a declared default.
PropertySchema withDefault(PropertySchema p, DbValue value);
}  // namespace prop

enum class IndexKind {
  Value,  // keeps the value: ordered, usable for ranges and sorting
  Hash,   // equality only
};

struct IndexPart {
  std::string property;
  IndexKind kind = IndexKind::Value;
  bool caseSensitive = true;  // texts only
};

inline IndexPart valuePart(std::string property) { return {std::move(property), IndexKind::Value, true}; }
inline IndexPart hashPart(std::string property, bool caseSensitive = true) {
  return {std::move(property), IndexKind::Hash, caseSensitive};
}

struct IndexSchema {
  std::string name;
  std::vector<IndexPart> parts;
  bool unique = false;
  // With unique: a write that clashes on this index first deletes the row it
  // clashes with, instead of failing.
  bool replace = false;
  // A property name, or empty: the index holds only the rows where that
  // property has a value. Queries that filter on the property being set use
  // it and never read the other rows, however many there are. Not with
  // unique (a clash would depend on the other property).
  std::string onlyWhereSet = {};
  // The name of another index of the collection whose first parts are this
  // one's (same properties and comparison, in order), or empty. The file
  // then keeps no index of its own for this one: queries on it use that
  // index, and writes pay for one index less. Not with unique or
  // onlyWhereSet, nor naming an index that is itself served by another.
  // Naming no index of the collection (a descriptor derived with indexes
  // left out), it keeps its own copy.
  std::string servedBy = {};
  // False: the file keeps no index for this one, and none is named to serve
  // it. For queries that run seldom and find few rows through another index
  // (or read the table): SQLite answers them as it finds best, their rows
  // and order stay the same, and no write pays for them. Not with unique,
  // onlyWhereSet or servedBy.
  bool stored = true;
};

class CollectionSchema {
 public:
  // Validates every name (identifiers only, no duplicates, indexes over known
  // properties) and throws ArgumentError otherwise. Properties are kept in
  // alphabetical order of their names, the order they are numbered in.
  // `droppedIndexes` names indexes that files of an older layout have and
  // this one no longer keeps (nothing queries them): such a file loses them
  // as it opens, and no query can name them.
  CollectionSchema(std::string name, std::vector<PropertySchema> properties,
                   std::vector<IndexSchema> indexes = {}, std::vector<std::string> droppedIndexes = {});

  const std::string& name() const { return name_; }
  // The id property's name: "id" in every collection.
  const std::string& idName() const { return idName_; }
  const std::vector<PropertySchema>& properties() const { return properties_; }
  const std::vector<IndexSchema>& indexes() const { return indexes_; }
  const std::vector<std::string>& droppedIndexes() const { return droppedIndexes_; }

  // The property with number `n` (0-based, alphabetical order); throws
  // DatabaseError "Unknown property with id " + n when out of range.
  const PropertySchema& property(std::int64_t n) const;
  // The number of the property named `name`, or nullopt.
  std::optional<std::size_t> propertyNumber(std::string_view name) const;
  // The same, throwing ArgumentError for an unknown name.
  std::size_t requireProperty(std::string_view name) const;
  // The index named `name`, or nullptr.
  const IndexSchema* index(std::string_view name) const;

 private:
  // Hashes names and the views that look them up alike.
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view name) const { return std::hash<std::string_view>{}(name); }
  };

  std::string name_;
  std::string idName_ = "id";
  std::vector<PropertySchema> properties_;
  std::vector<IndexSchema> indexes_;
  std::vector<std::string> droppedIndexes_;
  // Each property's number by its name: rows look properties up by name for
  // every value they read or set.
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> numbers_;
  // For each property number (and, last, for "none yet"), the number asked
  // for after it the last time: an entity's conversion asks for its
  // properties in its own fixed order, which need not be alphabetical. Only
  // ever a guess, checked against the name; shared by copies, which have the
  // same properties.
  std::shared_ptr<std::vector<std::atomic<std::uint32_t>>> followers_;
};

// True for [A-Za-z_][A-Za-z0-9_]* of at most 100 characters.
bool isIdentifier(std::string_view name);

}  // namespace qm::db
