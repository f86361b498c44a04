#pragma once

// Collections: the generic row form (`RowCollection`) and a thin typed layer
// (`Collection<T>`) over it.
//
// Writes (put, putAll, deletes, clear) need a write transaction: inside one
// (Database::writeTxn or writeTxnSync) they join it; outside, each call is
// its own transaction. Reads inside a write transaction see its writes;
// reads outside see the last committed state.
//
// A typed collection whose entity type can bind its fields (`EntityType::
// bind`) writes them straight into the insert statement, without building a
// `Row`; the rows written are the same.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/db/query.h"
#include "platform/db/row.h"
#include "platform/db/schema.h"

namespace qm::db {

class Database;
class Statement;

// How putAll keeps a failed batch from leaving part of itself behind.
enum class BatchScope {
  // In a savepoint of its own: a failed batch is undone alone, so a
  // transaction whose body catches the error can go on without it.
  savepoint,
  // The caller's promise that the batch's write transaction fails as a unit:
  // any error of the batch ends it rolled back, which undoes the batch too,
  // so no savepoint (and no statement journal for it) is needed.
  transaction,
};

// Binds the properties of one row, by property number (the schema's
// alphabetical order), straight into the statement that writes it. Texts
// and bytes are not copied: their buffers must stay valid until the row is
// written, which happens before the binding call's caller returns. Every
// property must be bound once per row with a value of its type; a property of
// another type throws ArgumentError (as Row::set does), an unknown number
// DatabaseError, and a row left with a property unbound StateError.
class RowBinder {
 public:
  RowBinder& text(std::size_t property, std::string_view value);
  RowBinder& integer(std::size_t property, std::int64_t value);
  RowBinder& flag(std::size_t property, bool value);
  RowBinder& real(std::size_t property, double value);
  RowBinder& dateTime(std::size_t property, const DateTime& value);
  RowBinder& bytes(std::size_t property, std::span<const std::uint8_t> value);
  RowBinder& intList(std::size_t property, const std::vector<std::int64_t>& value);
  // Any value of the property's type, or null (stored as absent).
  RowBinder& value(std::size_t property, const DbValue& value);
  RowBinder& null(std::size_t property);

 private:
  friend class RowCollection;
  RowBinder(Statement& statement, const CollectionSchema& schema, int firstPosition);
  // Checks the property's number and type and marks it bound; its position.
  int expect(std::size_t property, PropertyType type);
  void startRow();
  void checkComplete() const;

  Statement* statement_;
  const CollectionSchema* schema_;
  int firstPosition_;  // the statement parameter of property 0
  std::uint32_t row_ = 0;
  std::vector<std::uint32_t> boundInRow_;  // per property: the row it was last bound for
};

class RowCollection {
 public:
  RowCollection(std::shared_ptr<Database> db, const detail::CollectionCore* core) : db_(std::move(db)), core_(core) {}

  const CollectionSchema& schema() const;
  const std::shared_ptr<const CollectionSchema>& schemaPtr() const;
  const std::string& name() const { return schema().name(); }
  Database& database() const { return *db_; }

  // A new row of this collection (auto-increment id, every property null).
  Row newRow() const { return Row(schemaPtr()); }

  std::optional<Row> get(std::int64_t id) const;
  std::vector<std::optional<Row>> getAll(const std::vector<std::int64_t>& ids) const;
  // Rows through an index by whole keys (one value per index part), in key
  // order; meant for unique indexes (the first row in index order otherwise).
  std::optional<Row> getByIndex(const std::string& index, std::vector<DbValue> key) const;
  std::vector<std::optional<Row>> getAllByIndex(const std::string& index,
                                                const std::vector<std::vector<DbValue>>& keys) const;

  // Inserts a row with the auto-increment marker (it learns its new id) or
  // writes the row with its id (inserting or replacing that row). Unique
  // indexes: a clash on an index without replace throws UniqueViolationError
  // and writes nothing; on an index with replace, the row clashing on that
  // index is deleted first.
  std::int64_t put(Row& row) const;
  // All or nothing, also inside a larger transaction (see BatchScope). On
  // failure every row keeps the id it had.
  std::vector<std::int64_t> putAll(std::vector<Row>& rows, BatchScope scope = BatchScope::savepoint) const;

  // True when rows can be written without building them (putAllBound): the
  // collection has no unique index with replace, whose clash deletion needs
  // the row's values.
  bool bindsDirectly() const;
  // True while the running write transaction keeps this collection's rows
  // (Database::keepRowsUntilCommit).
  bool keepsRows() const;
  // Writes `count` rows as putAll does, without building them: `idOf(i)` is
  // row i's id (kAutoIncrement for a new row), `bind(i, binder)` binds its
  // properties. ArgumentError when !bindsDirectly().
  std::vector<std::int64_t> putAllBound(std::size_t count, const std::function<std::int64_t(std::size_t)>& idOf,
                                        const std::function<void(std::size_t, RowBinder&)>& bind,
                                        BatchScope scope = BatchScope::savepoint) const;
  bool deleteById(std::int64_t id) const;
  // Writes only the named properties of the stored row with the row's id,
  // taking their values from `row` (the other properties stay as stored);
  // false when no row has that id. For a write that changes a few columns
  // of a row: indexes over the other columns are left alone. A clash on a
  // unique index throws UniqueViolationError and writes nothing;
  // ArgumentError for a row without id, a property the schema lacks or one
  // of an index with replace.
  bool updateProperties(const Row& row, const std::vector<std::string>& properties) const;
  std::int64_t deleteAll(const std::vector<std::int64_t>& ids) const;
  // Deletes every row; ids are still never given again.
  std::int64_t clear() const;
  std::int64_t count() const;

  // The whole collection in id order, to refine with filters and sorts.
  Query query() const { return Query(db_, core_); }
  Query where(std::string index, WhereClause clause) const { return query().where(std::move(index), std::move(clause)); }

 private:
  std::int64_t putInTransaction(Row& row, bool savepoint) const;

  std::shared_ptr<Database> db_;
  const detail::CollectionCore* core_;
};

// What a typed collection needs of its entity type: the descriptor and the
// conversions. `toRow` fills a fresh row (from `RowCollection::newRow`, id
// already set from the entity); `setId` lets a new entity learn its id.
// `bind`, when given, binds the same values toRow sets (every property, null
// for those toRow leaves unset), so writes skip building the row.
template <class T>
struct EntityType {
  std::function<const CollectionSchema&()> schema;
  std::function<void(const T&, Row&)> toRow;
  std::function<T(const Row&)> fromRow;
  std::function<std::int64_t(const T&)> getId;
  std::function<void(T&, std::int64_t)> setId;
  std::function<void(const T&, RowBinder&)> bind = {};
};

template <class T>
class Collection {
 public:
  Collection(RowCollection rows, const EntityType<T>* type) : rows_(std::move(rows)), type_(type) {}

  const RowCollection& rows() const { return rows_; }

  Row toRow(const T& entity) const {
    Row row = rows_.newRow();
    row.setId(type_->getId(entity));
    type_->toRow(entity, row);
    return row;
  }
  T fromRow(const Row& row) const { return type_->fromRow(row); }

  std::optional<T> get(std::int64_t id) const { return map(rows_.get(id)); }
  std::optional<T> getByIndex(const std::string& index, std::vector<DbValue> key) const {
    return map(rows_.getByIndex(index, std::move(key)));
  }
  std::vector<std::optional<T>> getAllByIndex(const std::string& index,
                                              const std::vector<std::vector<DbValue>>& keys) const {
    std::vector<std::optional<T>> out;
    for (auto& r : rows_.getAllByIndex(index, keys)) out.push_back(map(r));
    return out;
  }

  // Writes the entity; a new one (auto-increment id) learns its id.
  std::int64_t put(T& entity) const {
    std::int64_t id;
    // Kept rows are held as rows, so they are built.
    if (bindsDirectly() && !rows_.keepsRows()) {
      id = rows_.putAllBound(
          1, [&](std::size_t) { return type_->getId(entity); },
          [&](std::size_t, RowBinder& b) { type_->bind(entity, b); })[0];
    } else {
      Row row = toRow(entity);
      id = rows_.put(row);
    }
    type_->setId(entity, id);
    return id;
  }
  // All or nothing (see RowCollection::putAll); new entities learn their ids
  // only when the batch was written.
  std::vector<std::int64_t> putAll(std::vector<T>& entities, BatchScope scope = BatchScope::savepoint) const {
    std::vector<std::int64_t> ids;
    if (bindsDirectly()) {
      ids = rows_.putAllBound(
          entities.size(), [&](std::size_t i) { return type_->getId(entities[i]); },
          [&](std::size_t i, RowBinder& b) { type_->bind(entities[i], b); }, scope);
    } else {
      std::vector<Row> rows;
      rows.reserve(entities.size());
      for (const auto& e : entities) rows.push_back(toRow(e));
      ids = rows_.putAll(rows, scope);
    }
    for (std::size_t i = 0; i < entities.size(); ++i) type_->setId(entities[i], ids[i]);
    return ids;
  }
  bool deleteById(std::int64_t id) const { return rows_.deleteById(id); }
  // See RowCollection::updateProperties; the entity must have its id.
  bool updateProperties(const T& entity, const std::vector<std::string>& properties) const {
    return rows_.updateProperties(toRow(entity), properties);
  }
  std::int64_t clear() const { return rows_.clear(); }
  std::int64_t count() const { return rows_.count(); }

  Query query() const { return rows_.query(); }
  Query where(std::string index, WhereClause clause) const { return rows_.where(std::move(index), std::move(clause)); }

  std::vector<T> findAll(const Query& q) const {
    std::vector<T> out;
    for (const auto& r : q.findAll()) out.push_back(type_->fromRow(r));
    return out;
  }
  std::optional<T> findFirst(const Query& q) const { return map(q.findFirst()); }

 private:
  bool bindsDirectly() const { return type_->bind && rows_.bindsDirectly(); }

  std::optional<T> map(const std::optional<Row>& r) const {
    if (!r) return std::nullopt;
    return type_->fromRow(*r);
  }

  RowCollection rows_;
  const EntityType<T>* type_;
};

}  // namespace qm::db
