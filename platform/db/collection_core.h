#pragma once

// The SQL a collection runs, built once from its descriptor. Internal to
// platform/db.

#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/db/schema.h"

namespace qm::db {
class Row;
class Statement;
}  // namespace qm::db

namespace qm::db::detail {

// "name" in double quotes; names are checked identifiers, so there is
// nothing to escape.
inline std::string quoted(const std::string& name) {
  std::string out;
  out.reserve(name.size() + 2);
  out += '"';
  out += name;
  out += '"';
  return out;
}

// Reads the current row of a statement that selected `columns`: the id, then
// every property in schema order; a null of a non-optional property reads as
// its default.
Row readRow(const std::shared_ptr<const CollectionSchema>& schema, const Statement& st);

struct CollectionCore {
  explicit CollectionCore(CollectionSchema s);

  std::shared_ptr<const CollectionSchema> schema;
  std::string table;             // "Name"
  std::string columns;           // "id","a","b",...
  std::string insertSql;         // without id: the database assigns it
  std::string upsertSql;         // with id: insert or overwrite that row
  std::string getByIdSql;
  std::string deleteByIdSql;
  std::string clearSql;
  std::string countSql;
  // For each unique index with replace: delete the row(s) clashing on it,
  // other than the row being written (parameters: parts..., id).
  std::vector<std::pair<const IndexSchema*, std::string>> replaceDeletes;
  // Whether a put must be wrapped in a savepoint: a replace deletion followed
  // by a failing insert must not leave the deletion behind.
  bool putNeedsSavepoint = false;
  // The SQL text of each query shape built so far (Query::build), and
  // whether it ends in LIMIT ? OFFSET ?, so a query run again builds no
  // text; bounded, and owned by the instance's thread like everything of
  // the instance.
  mutable std::unordered_map<std::string, std::pair<std::string, bool>> sqlByShape;

  // The SQL column type of a property.
  static const char* columnType(PropertyType t);
  // The CREATE TABLE and CREATE INDEX statements.
  std::string createTableSql() const;
  std::string createIndexSql(const IndexSchema& ix) const;
  std::string indexSqlName(const IndexSchema& ix) const;
  // The unique index whose columns are the ones SQLite named in its
  // constraint message ("T.a, T.b"), or "?" when none matches.
  std::string indexForColumns(const std::string& columnList) const;
};

}  // namespace qm::db::detail
