#pragma once

// Queries over one collection: where-clauses that walk an index (or the
// primary key "id"), filters on any property, sorting, offset and limit.
// Every value reaches SQLite as a bound parameter; the SQL text holds only
// names taken from the schema.
//
// Nulls: a where-range or a filter comparison never matches a null (absent)
// value; use isNull / isNotNull for those. Filters are two-valued, so
// notOf(equalTo(p, x)) also matches the rows whose p is null.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/db/db_value.h"
#include "platform/db/row.h"

namespace qm::db {

class Database;
namespace detail {
struct CollectionCore;
struct KeptCollection;
}  // namespace detail

struct Bound {
  DbValue value;
  bool inclusive = true;
};

// One clause on an index: its leading parts equal to `equal` (a null value
// means the part is null), then optionally a range, or a not-null test, on
// the next part. No parts and no range walks the whole index.
struct WhereClause {
  std::vector<DbValue> equal;
  std::optional<Bound> lower;
  std::optional<Bound> upper;
  bool nextNotNull = false;

  static WhereClause any() { return {}; }
  static WhereClause equalTo(std::vector<DbValue> values) { return {std::move(values), {}, {}, false}; }
  static WhereClause isNull(std::vector<DbValue> prefix = {}) {
    prefix.emplace_back();
    return {std::move(prefix), {}, {}, false};
  }
  static WhereClause isNotNull(std::vector<DbValue> prefix = {}) { return {std::move(prefix), {}, {}, true}; }
  static WhereClause greaterThan(std::vector<DbValue> prefix, DbValue v, bool include = false) {
    return {std::move(prefix), Bound{std::move(v), include}, {}, false};
  }
  static WhereClause lessThan(std::vector<DbValue> prefix, DbValue v, bool include = false) {
    return {std::move(prefix), {}, Bound{std::move(v), include}, false};
  }
  static WhereClause between(std::vector<DbValue> prefix, DbValue lower, DbValue upper,
                             bool includeLower = true, bool includeUpper = true) {
    return {std::move(prefix), Bound{std::move(lower), includeLower}, Bound{std::move(upper), includeUpper},
            false};
  }
};

struct Filter {
  enum class Op { Equal, Greater, Less, Between, IsNull, IsNotNull, Not, And, Or };
  Op op = Op::And;
  std::string property;
  DbValue value;         // Equal, Greater, Less; the lower bound of Between
  DbValue value2;        // the upper bound of Between
  bool include = false;  // Greater/Less: or equal; Between: lower bound included
  bool include2 = true;  // Between: upper bound included
  bool caseSensitive = true;
  std::vector<Filter> children;

  static Filter equalTo(std::string property, DbValue v, bool caseSensitive = true);
  static Filter greaterThan(std::string property, DbValue v, bool include = false);
  static Filter lessThan(std::string property, DbValue v, bool include = false);
  static Filter between(std::string property, DbValue lower, DbValue upper, bool includeLower = true,
                        bool includeUpper = true);
  static Filter isNull(std::string property);
  static Filter isNotNull(std::string property);
  static Filter notOf(Filter f);
  static Filter allOf(std::vector<Filter> fs);
  static Filter anyOf(std::vector<Filter> fs);
};

class Statement;

// The current row of a query, read in place (Query::forEachRow): its id and
// the properties the caller selected, column i being the i-th of them. Texts
// and bytes point into SQLite's buffers and stay valid only until the visit
// returns. Each reader checks the property's type (TypeError otherwise). A
// stored null reads as null (isNull, an empty text or bytes); value() gives a
// non-optional property's default for it, as rows do.
class RowView {
 public:
  std::int64_t id() const;
  bool isNull(std::size_t column) const;
  std::int64_t integer(std::size_t column) const;
  std::string_view text(std::size_t column) const;
  std::span<const std::uint8_t> bytes(std::size_t column) const;
  DbValue value(std::size_t column) const;

 private:
  friend class Query;
  RowView(const Statement& statement, const std::vector<const PropertySchema*>& properties)
      : statement_(&statement), properties_(&properties) {}
  int columnOf(std::size_t column, PropertyType type) const;

  const Statement* statement_;
  const std::vector<const PropertySchema*>* properties_;
};

class Query {
 public:
  Query(std::shared_ptr<Database> db, const detail::CollectionCore* core);

  // Walks the index `index` ("id" for the primary key). Further clauses
  // (orWhere) on the same index add their rows; each row comes once.
  Query& where(std::string index, WhereClause clause);
  Query& orWhere(WhereClause clause);
  // Walks the index from its end (highest first).
  Query& descending(bool d = true);
  // Filters combine with AND.
  Query& filter(Filter f);
  // Sorts before the index order; several calls sort by each in turn.
  Query& sortBy(std::string property, bool descending = false);
  Query& offset(std::int64_t n);
  Query& limit(std::int64_t n);
  // Reads the table row after row in id order, testing the filters on each,
  // instead of letting SQLite look the rows up through another index and
  // sort them: cheaper when the filters keep most of the rows. The rows and
  // their order stay the same.
  Query& scanInIdOrder(bool scan = true);

  std::vector<Row> findAll() const;
  std::optional<Row> findFirst() const;
  // The number of rows selected (after offset and limit).
  std::int64_t count() const;
  // The values of one property of the selected rows, in order.
  std::vector<DbValue> findProperty(const std::string& property) const;
  // Calls `visit` with each selected row in order, reading only the id and
  // `properties` (ArgumentError for an unknown one) and building no Row. The
  // view is valid during its call only.
  void forEachRow(const std::vector<std::string>& properties, const std::function<void(const RowView&)>& visit) const;
  // Deletes the selected rows (a write); returns how many.
  std::int64_t deleteAll() const;

  // The SQL text that findAll runs (for tests and diagnostics).
  std::string sql() const;

 private:
  struct Param {
    const DbValue* value;
    PropertyType type;
  };
  struct Built {
    std::string sql;
    std::vector<Param> params;
    bool paged = false;  // ends in LIMIT ? OFFSET ?
    std::int64_t limit = -1;
    std::int64_t offset = 0;
  };
  enum class Shape { Rows, Count, Property, Ids, Columns };
  // The SQL text and parameters of the query: the text from the
  // collection's texts of shapes built before, else built and kept.
  Built build(Shape shape, const std::string& column, std::optional<std::int64_t> limitOverride) const;
  Built buildSql(Shape shape, const std::string& column, std::optional<std::int64_t> limitOverride) const;
  // What the SQL text depends on: the shape, the index, the clauses' and
  // filters' structure and the kinds of their values, the sorts, paging.
  std::string shapeKey(Shape shape, const std::string& column, std::optional<std::int64_t> limitOverride) const;
  // The parameters buildSql would gather, in its order, and the paging
  // values when `b` is paged.
  void collectParams(Built& b, std::optional<std::int64_t> limitOverride) const;
  void bindAll(class Statement& stmt, const Built& b) const;
  // The collection's kept rows, their held rows written first, when the
  // running transaction keeps them (a query that reads SQLite needs them
  // there); null otherwise.
  detail::KeptCollection* keptRowsWritten() const;
  // The same, the held rows written only when one of them changed a
  // property that chooses or orders this query's rows: otherwise SQLite
  // finds the same rows in the same order, and the held versions are taken
  // in place of SQLite's.
  detail::KeptCollection* keptRowsFor() const;
  // The key text of this query on the kept rows when it looks one row up by
  // a whole key of a kept unique index and nothing more; none otherwise.
  std::optional<std::string> keptKey(const detail::KeptCollection& kept) const;

  std::shared_ptr<Database> db_;
  const detail::CollectionCore* core_;
  std::string index_;  // empty: no where-clause
  std::vector<WhereClause> clauses_;
  bool descending_ = false;
  std::vector<Filter> filters_;
  std::vector<std::pair<std::string, bool>> sorts_;
  std::int64_t offset_ = 0;
  std::optional<std::int64_t> limit_;
  bool scanInIdOrder_ = false;
};

}  // namespace qm::db
