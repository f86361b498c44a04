#pragma once

// The generic form of a stored row: its id and one value per property, in
// the schema's (alphabetical) property order.

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "platform/db/db_value.h"
#include "platform/db/schema.h"

namespace qm::db {

class Row {
 public:
  // A new row: the auto-increment marker as id, every property null.
  explicit Row(std::shared_ptr<const CollectionSchema> schema);

  const CollectionSchema& schema() const { return *schema_; }
  const std::shared_ptr<const CollectionSchema>& schemaPtr() const { return schema_; }

  std::int64_t id() const { return id_; }
  void setId(std::int64_t id) { id_ = id; }
  bool hasId() const { return id_ != kAutoIncrement; }

  // By property name; ArgumentError for a name the collection lacks.
  const DbValue& get(std::string_view name) const;
  // Checks the value's kind against the property's type (null is always
  // accepted) and throws ArgumentError on a mismatch.
  Row& set(std::string_view name, DbValue value);

  // By property number; DatabaseError "Unknown property with id " + n when
  // out of range.
  const DbValue& property(std::int64_t n) const;
  Row& setProperty(std::int64_t n, DbValue value);

  const std::vector<DbValue>& values() const { return values_; }
  // Raw access for readers that fill a row in schema order without checks.
  std::vector<DbValue>& mutableValues() { return values_; }

  // Typed reads by name; a null reads as the property's default.
  const std::string& text(std::string_view name) const;
  std::int64_t integer(std::string_view name) const;
  bool flag(std::string_view name) const;
  DateTime dateTime(std::string_view name) const;

  bool operator==(const Row& o) const { return id_ == o.id_ && values_ == o.values_; }

 private:
  std::shared_ptr<const CollectionSchema> schema_;
  std::int64_t id_ = kAutoIncrement;
  std::vector<DbValue> values_;
};

}  // namespace qm::db
