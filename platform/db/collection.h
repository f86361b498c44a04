#pragma once

// Collections: the generic row form (`RowCollection`) and a thin typed layer
// (`Collection<T>`) over it.
//
// Writes (put, putAll, deletes, clear) need a write transaction: inside one
// (Database::writeTxn or writeTxnSync) they join it; outside, each call is
// its own transaction. Reads inside a write transaction see its writes;
// reads outside see the last committed state.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/db/query.h"
#include "platform/db/row.h"
#include "platform/db/schema.h"

namespace qm::db {

class Database;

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
  // All or nothing, also inside a larger transaction.
  std::vector<std::int64_t> putAll(std::vector<Row>& rows) const;
  bool deleteById(std::int64_t id) const;
  std::int64_t deleteAll(const std::vector<std::int64_t>& ids) const;
  // Deletes every row; ids are still never given again.
  std::int64_t clear() const;
  std::int64_t count() const;

  // The whole collection in id order, to refine with filters and sorts.
  Query query() const { return Query(db_, core_); }
  Query where(std::string index, WhereClause clause) const { return query().where(std::move(index), std::move(clause)); }

 private:
  std::int64_t putInTransaction(Row& row) const;

  std::shared_ptr<Database> db_;
  const detail::CollectionCore* core_;
};

// What a typed collection needs of its entity type: the descriptor and the
// conversions. `toRow` fills a fresh row (from `RowCollection::newRow`, id
// already set from the entity); `setId` lets a new entity learn its id.
template <class T>
struct EntityType {
  std::function<const CollectionSchema&()> schema;
  std::function<void(const T&, Row&)> toRow;
  std::function<T(const Row&)> fromRow;
  std::function<std::int64_t(const T&)> getId;
  std::function<void(T&, std::int64_t)> setId;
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
    Row row = toRow(entity);
    std::int64_t id = rows_.put(row);
    type_->setId(entity, id);
    return id;
  }
  std::vector<std::int64_t> putAll(std::vector<T>& entities) const {
    std::vector<Row> rows;
    rows.reserve(entities.size());
    for (const auto& e : entities) rows.push_back(toRow(e));
    auto ids = rows_.putAll(rows);
    for (std::size_t i = 0; i < entities.size(); ++i) type_->setId(entities[i], ids[i]);
    return ids;
  }
  bool deleteById(std::int64_t id) const { return rows_.deleteById(id); }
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
  std::optional<T> map(const std::optional<Row>& r) const {
    if (!r) return std::nullopt;
    return type_->fromRow(*r);
  }

  RowCollection rows_;
  const EntityType<T>* type_;
};

}  // namespace qm::db
