#include "platform/db/query.h"

#include <algorithm>
#include <functional>

#include "platform/db/collection_core.h"
#include "platform/db/connection.h"
#include "platform/db/database.h"
#include "platform/db/kept_rows.h"
#include "platform/log/errors.h"

namespace qm::db {

// ---- Filter factories ----

Filter Filter::equalTo(std::string property, DbValue v, bool caseSensitive) {
  Filter f;
  f.op = Op::Equal;
  f.property = std::move(property);
  f.value = std::move(v);
  f.caseSensitive = caseSensitive;
  return f;
}
Filter Filter::greaterThan(std::string property, DbValue v, bool include) {
  Filter f;
  f.op = Op::Greater;
  f.property = std::move(property);
  f.value = std::move(v);
  f.include = include;
  return f;
}
Filter Filter::lessThan(std::string property, DbValue v, bool include) {
  Filter f = greaterThan(std::move(property), std::move(v), include);
  f.op = Op::Less;
  return f;
}
Filter Filter::between(std::string property, DbValue lower, DbValue upper, bool includeLower, bool includeUpper) {
  Filter f;
  f.op = Op::Between;
  f.property = std::move(property);
  f.value = std::move(lower);
  f.value2 = std::move(upper);
  f.include = includeLower;
  f.include2 = includeUpper;
  return f;
}
Filter Filter::isNull(std::string property) {
  Filter f;
  f.op = Op::IsNull;
  f.property = std::move(property);
  return f;
}
Filter Filter::isNotNull(std::string property) {
  Filter f = isNull(std::move(property));
  f.op = Op::IsNotNull;
  return f;
}
Filter Filter::notOf(Filter inner) {
  Filter f;
  f.op = Op::Not;
  f.children.push_back(std::move(inner));
  return f;
}
Filter Filter::allOf(std::vector<Filter> fs) {
  Filter f;
  f.op = Op::And;
  f.children = std::move(fs);
  return f;
}
Filter Filter::anyOf(std::vector<Filter> fs) {
  Filter f;
  f.op = Op::Or;
  f.children = std::move(fs);
  return f;
}

// ---- Query ----

Query::Query(std::shared_ptr<Database> db, const detail::CollectionCore* core) : db_(std::move(db)), core_(core) {}

Query& Query::where(std::string index, WhereClause clause) {
  const CollectionSchema& s = *core_->schema;
  if (index != s.idName() && !s.index(index)) throw ArgumentError("index", "is not an index of " + s.name(), index);
  index_ = std::move(index);
  clauses_.clear();
  clauses_.push_back(std::move(clause));
  return *this;
}

Query& Query::orWhere(WhereClause clause) {
  if (index_.empty()) throw StateError("orWhere needs a where-clause first");
  clauses_.push_back(std::move(clause));
  return *this;
}

Query& Query::descending(bool d) {
  descending_ = d;
  return *this;
}

Query& Query::filter(Filter f) {
  filters_.push_back(std::move(f));
  return *this;
}

Query& Query::sortBy(std::string property, bool descending) {
  core_->schema->requireProperty(property);
  sorts_.emplace_back(std::move(property), descending);
  return *this;
}

Query& Query::offset(std::int64_t n) {
  if (n < 0) throw ArgumentError("offset", "must not be negative", std::to_string(n));
  offset_ = n;
  return *this;
}

Query& Query::limit(std::int64_t n) {
  if (n < 0) throw ArgumentError("limit", "must not be negative", std::to_string(n));
  limit_ = n;
  return *this;
}

Query& Query::scanInIdOrder(bool scan) {
  scanInIdOrder_ = scan;
  return *this;
}

namespace {

struct PartInfo {
  std::string column;
  PropertyType type;
  bool hashed;
  bool caseSensitive;
};

void checkKind(const DbValue& v, PropertyType type, const std::string& property) {
  if (!v.isNull() && v.kind() != valueKind(type)) {
    throw ArgumentError(property, "compares a " + std::string(typeName(type)) + " property with a " +
                                      std::string(kindName(v.kind())), v.debugString());
  }
}

void requireValue(const DbValue& v, const std::string& property) {
  if (v.isNull()) throw ArgumentError(property, "a range bound must not be null; use isNull or isNotNull", "null");
}

const char* collate(bool caseSensitive, PropertyType type) {
  return !caseSensitive && type == PropertyType::Text ? " COLLATE NOCASE" : "";
}

void keyNumber(std::string& key, std::size_t n) {
  key.append(reinterpret_cast<const char*>(&n), sizeof n);
}

void keyText(std::string& key, std::string_view text) {
  keyNumber(key, text.size());
  key += text;
}

void keyValue(std::string& key, const DbValue& value) { key.push_back(static_cast<char>(value.kind())); }

void keyFilter(std::string& key, const Filter& f) {
  key.push_back(static_cast<char>(f.op));
  switch (f.op) {
    case Filter::Op::Not:
    case Filter::Op::And:
    case Filter::Op::Or:
      keyNumber(key, f.children.size());
      for (const Filter& child : f.children) keyFilter(key, child);
      return;
    default: break;
  }
  keyText(key, f.property);
  key.push_back(f.caseSensitive ? 'c' : 'n');
  key.push_back(f.include ? 'i' : 'x');
  key.push_back(f.include2 ? 'i' : 'x');
  keyValue(key, f.value);
  keyValue(key, f.value2);
}

// Built SQL texts kept per collection: a query's text depends only on its
// shape, never on its values.
constexpr std::size_t kMaxShapes = 512;

}  // namespace

std::string Query::shapeKey(Shape shape, const std::string& column, std::optional<std::int64_t> limitOverride) const {
  std::string key;
  key.push_back(static_cast<char>(shape));
  keyText(key, column);
  keyText(key, index_);
  key.push_back(descending_ ? 'd' : 'a');
  key.push_back(limit_ || limitOverride || offset_ > 0 ? 'p' : 'w');
  key.push_back(scanInIdOrder_ ? 's' : '-');
  keyNumber(key, clauses_.size());
  for (const WhereClause& c : clauses_) {
    keyNumber(key, c.equal.size());
    for (const DbValue& v : c.equal) keyValue(key, v);
    key.push_back(c.lower ? (c.lower->inclusive ? 'L' : 'l') : '-');
    if (c.lower) keyValue(key, c.lower->value);
    key.push_back(c.upper ? (c.upper->inclusive ? 'U' : 'u') : '-');
    if (c.upper) keyValue(key, c.upper->value);
    key.push_back(c.nextNotNull ? 'n' : '-');
  }
  keyNumber(key, filters_.size());
  for (const Filter& f : filters_) keyFilter(key, f);
  keyNumber(key, sorts_.size());
  for (const auto& [name, descending] : sorts_) {
    keyText(key, name);
    key.push_back(descending ? 'd' : 'a');
  }
  return key;
}

void Query::collectParams(Built& b, std::optional<std::int64_t> limitOverride) const {
  const CollectionSchema& s = *core_->schema;
  auto param = [&b](const DbValue& v, PropertyType t) { b.params.push_back({&v, t}); };
  if (!clauses_.empty()) {
    std::vector<PropertyType> types;
    if (index_ == s.idName()) {
      types.push_back(PropertyType::Int);
    } else {
      for (const auto& p : s.index(index_)->parts) types.push_back(s.properties()[*s.propertyNumber(p.property)].type);
    }
    // As build() gathers them: a clause with no condition selects every
    // row, and the clauses' parameters go.
    bool everyRow = false;
    for (const WhereClause& c : clauses_) {
      bool conditions = false;
      for (std::size_t i = 0; i < c.equal.size(); ++i) {
        conditions = true;
        if (!c.equal[i].isNull()) param(c.equal[i], types[i]);
      }
      const std::size_t next = c.equal.size();
      if (c.nextNotNull) conditions = true;
      if (c.lower) {
        conditions = true;
        param(c.lower->value, types[next]);
      }
      if (c.upper) {
        conditions = true;
        param(c.upper->value, types[next]);
      }
      if (!conditions) {
        everyRow = true;
        break;
      }
    }
    if (everyRow) b.params.clear();
  }
  std::function<void(const Filter&)> filterParams = [&](const Filter& f) {
    switch (f.op) {
      case Filter::Op::Not:
      case Filter::Op::And:
      case Filter::Op::Or:
        for (const Filter& child : f.children) filterParams(child);
        return;
      default: break;
    }
    const PropertyType type = s.properties()[s.requireProperty(f.property)].type;
    switch (f.op) {
      case Filter::Op::Equal:
        if (!f.value.isNull()) param(f.value, type);
        return;
      case Filter::Op::Greater:
      case Filter::Op::Less: param(f.value, type); return;
      case Filter::Op::Between:
        param(f.value, type);
        param(f.value2, type);
        return;
      default: return;
    }
  };
  for (const Filter& f : filters_) filterParams(f);
  if (b.paged) {
    std::optional<std::int64_t> lim = limit_;
    if (limitOverride) lim = lim ? std::min(*lim, *limitOverride) : *limitOverride;
    b.limit = lim ? *lim : -1;
    b.offset = offset_;
  }
}

Query::Built Query::build(Shape shape, const std::string& column, std::optional<std::int64_t> limitOverride) const {
  // A shape built before passed every check below (they depend on the shape
  // and the kinds of the values alone), so only its parameters are gathered.
  std::string key = shapeKey(shape, column, limitOverride);
  if (auto known = core_->sqlByShape.find(key); known != core_->sqlByShape.end()) {
    Built b;
    b.sql = known->second.first;
    b.paged = known->second.second;
    collectParams(b, limitOverride);
    return b;
  }
  Built b = buildSql(shape, column, limitOverride);
  if (core_->sqlByShape.size() >= kMaxShapes) core_->sqlByShape.clear();
  core_->sqlByShape.emplace(std::move(key), std::make_pair(b.sql, b.paged));
  return b;
}

Query::Built Query::buildSql(Shape shape, const std::string& column, std::optional<std::int64_t> limitOverride) const {
  const CollectionSchema& s = *core_->schema;
  Built b;
  auto param = [&](const DbValue& v, PropertyType t) { b.params.push_back({&v, t}); };

  // The index's parts.
  std::vector<PartInfo> parts;
  if (!index_.empty()) {
    if (index_ == s.idName()) {
      parts.push_back({detail::quoted(s.idName()), PropertyType::Int, false, true});
    } else {
      for (const auto& p : s.index(index_)->parts) {
        const auto& prop = s.properties()[*s.propertyNumber(p.property)];
        parts.push_back({detail::quoted(p.property), prop.type, p.kind == IndexKind::Hash, p.caseSensitive});
      }
    }
  }

  std::string where;
  if (!clauses_.empty()) {
    std::string any;
    for (const auto& c : clauses_) {
      std::size_t rangePart = c.equal.size();
      bool hasRange = c.lower || c.upper || c.nextNotNull;
      if (rangePart > parts.size() || (hasRange && rangePart >= parts.size())) {
        throw ArgumentError("where", "has more values than index " + index_ + " has parts",
                            std::to_string(rangePart + (hasRange ? 1 : 0)));
      }
      std::string conds;
      auto add = [&](const std::string& cond) { conds += (conds.empty() ? "" : " AND ") + cond; };
      for (std::size_t i = 0; i < rangePart; ++i) {
        const PartInfo& p = parts[i];
        checkKind(c.equal[i], p.type, index_);
        if (c.equal[i].isNull()) {
          add(p.column + " IS NULL");
        } else {
          add(p.column + "=?" + collate(p.caseSensitive, p.type));
          param(c.equal[i], p.type);
        }
      }
      if (hasRange) {
        const PartInfo& p = parts[rangePart];
        if ((c.lower || c.upper) && p.hashed) {
          throw ArgumentError("where", "a hashed index part allows equality only", index_);
        }
        if (c.nextNotNull) add(p.column + " IS NOT NULL");
        if (c.lower) {
          requireValue(c.lower->value, index_);
          checkKind(c.lower->value, p.type, index_);
          add(p.column + (c.lower->inclusive ? ">=?" : ">?") + collate(p.caseSensitive, p.type));
          param(c.lower->value, p.type);
        }
        if (c.upper) {
          requireValue(c.upper->value, index_);
          checkKind(c.upper->value, p.type, index_);
          add(p.column + (c.upper->inclusive ? "<=?" : "<?") + collate(p.caseSensitive, p.type));
          param(c.upper->value, p.type);
        }
      }
      if (conds.empty()) {
        any = "1";  // a clause over the whole index selects every row
        break;
      }
      any += (any.empty() ? "(" : " OR (") + conds + ")";
    }
    if (any != "1") {
      // Drop the parameters of clauses before an any-clause; rebuild cleanly.
      where = any;
    } else {
      b.params.clear();
    }
  }

  // Filters.
  std::function<std::string(const Filter&)> filterSql = [&](const Filter& f) -> std::string {
    switch (f.op) {
      case Filter::Op::Not: {
        if (f.children.size() != 1) throw ArgumentError("filter", "not takes one filter", std::to_string(f.children.size()));
        return "NOT (" + filterSql(f.children[0]) + ")";
      }
      case Filter::Op::And:
      case Filter::Op::Or: {
        if (f.children.empty()) return f.op == Filter::Op::And ? "1" : "0";
        std::string out = "(";
        for (std::size_t i = 0; i < f.children.size(); ++i) {
          if (i) out += f.op == Filter::Op::And ? " AND " : " OR ";
          out += filterSql(f.children[i]);
        }
        return out + ")";
      }
      default: break;
    }
    std::size_t n = s.requireProperty(f.property);
    const PropertySchema& prop = s.properties()[n];
    std::string col = detail::quoted(prop.name);
    std::string co = collate(f.caseSensitive, prop.type);
    switch (f.op) {
      case Filter::Op::Equal:
        checkKind(f.value, prop.type, prop.name);
        if (f.value.isNull()) return col + " IS NULL";
        param(f.value, prop.type);
        // IS keeps the result two-valued when the column is null.
        return col + " IS ?" + co;
      case Filter::Op::Greater:
      case Filter::Op::Less: {
        requireValue(f.value, prop.name);
        checkKind(f.value, prop.type, prop.name);
        param(f.value, prop.type);
        std::string op = f.op == Filter::Op::Greater ? (f.include ? ">=" : ">") : (f.include ? "<=" : "<");
        return "(" + col + op + "?" + co + " AND " + col + " IS NOT NULL)";
      }
      case Filter::Op::Between: {
        requireValue(f.value, prop.name);
        requireValue(f.value2, prop.name);
        checkKind(f.value, prop.type, prop.name);
        checkKind(f.value2, prop.type, prop.name);
        param(f.value, prop.type);
        param(f.value2, prop.type);
        return "(" + col + (f.include ? ">=" : ">") + "?" + co + " AND " + col + (f.include2 ? "<=" : "<") + "?" + co +
               " AND " + col + " IS NOT NULL)";
      }
      case Filter::Op::IsNull: return col + " IS NULL";
      case Filter::Op::IsNotNull: return col + " IS NOT NULL";
      default: break;
    }
    return "1";
  };
  for (const auto& f : filters_) where += (where.empty() ? "" : " AND ") + filterSql(f);

  // Order: sorts, then the index's order, then the id.
  std::string order;
  auto addOrder = [&](const std::string& term) { order += (order.empty() ? "" : ",") + term; };
  for (const auto& [name, desc] : sorts_) addOrder(detail::quoted(name) + (desc ? " DESC" : ""));
  std::string dir = descending_ ? " DESC" : "";
  if (!index_.empty() && index_ != s.idName()) {
    for (const auto& p : parts) addOrder(p.column + collate(p.caseSensitive, p.type) + dir);
  }
  addOrder(detail::quoted(s.idName()) + dir);

  std::optional<std::int64_t> lim = limit_;
  if (limitOverride) lim = lim ? std::min(*lim, *limitOverride) : *limitOverride;

  std::string select;
  switch (shape) {
    case Shape::Rows: select = core_->columns; break;
    case Shape::Property: select = detail::quoted(column); break;
    case Shape::Columns: select = column; break;
    case Shape::Count:
    case Shape::Ids: select = detail::quoted(s.idName()); break;
  }
  std::string sql = "SELECT " + select + " FROM " + core_->table;
  if (scanInIdOrder_) sql += " NOT INDEXED";
  if (!where.empty()) sql += " WHERE " + where;
  bool paged = lim || offset_ > 0;
  if (shape == Shape::Count && !paged) {
    b.sql = "SELECT COUNT(*) FROM " + core_->table + (scanInIdOrder_ ? " NOT INDEXED" : "") +
            (where.empty() ? "" : " WHERE " + where);
    return b;
  }
  sql += " ORDER BY " + order;
  if (paged) {
    sql += " LIMIT ? OFFSET ?";
    b.paged = true;
    b.limit = lim ? *lim : -1;
    b.offset = offset_;
  }
  if (shape == Shape::Count) sql = "SELECT COUNT(*) FROM (" + sql + ")";
  b.sql = std::move(sql);
  return b;
}

void Query::bindAll(Statement& stmt, const Built& b) const {
  int pos = 1;
  for (const auto& p : b.params) stmt.bind(pos++, *p.value, p.type);
  if (b.paged) {
    stmt.bindInt(pos++, b.limit);
    stmt.bindInt(pos++, b.offset);
  }
}


detail::KeptCollection* Query::keptRowsWritten() const {
  detail::KeptCollection* kept = db_->keptRowsOf(core_);
  if (kept != nullptr) db_->writeHeldRows(*kept);
  return kept;
}

detail::KeptCollection* Query::keptRowsFor() const {
  detail::KeptCollection* kept = db_->keptRowsOf(core_);
  if (kept == nullptr || kept->held == 0) return kept;
  // The properties that choose and order the rows; a name the collection
  // lacks is refused by build() further on.
  const CollectionSchema& s = *core_->schema;
  std::vector<std::size_t> properties;
  auto add = [&](std::string_view name) {
    if (std::optional<std::size_t> n = s.propertyNumber(name)) properties.push_back(*n);
  };
  if (!index_.empty() && index_ != s.idName()) {
    if (const IndexSchema* ix = s.index(index_)) {
      for (const auto& part : ix->parts) add(part.property);
    }
  }
  std::function<void(const Filter&)> addFilter = [&](const Filter& f) {
    if (!f.property.empty()) add(f.property);
    for (const Filter& child : f.children) addFilter(child);
  };
  for (const Filter& f : filters_) addFilter(f);
  for (const auto& [name, descending] : sorts_) add(name);
  if (kept->heldRowsChange(properties)) db_->writeHeldRows(*kept);
  return kept;
}

std::optional<std::string> Query::keptKey(const detail::KeptCollection& kept) const {
  if (index_.empty() || clauses_.size() != 1 || !filters_.empty() || !sorts_.empty() || offset_ != 0 ||
      (limit_ && *limit_ < 1)) {
    return std::nullopt;
  }
  const WhereClause& clause = clauses_.front();
  if (clause.lower || clause.upper || clause.nextNotNull) return std::nullopt;
  for (std::size_t slot = 0; slot < kept.keyed.size(); ++slot) {
    const auto& keyed = kept.keyed[slot];
    if (keyed.index->name != index_) continue;
    if (clause.equal.size() != keyed.properties.size()) return std::nullopt;
    std::vector<const DbValue*> values;
    values.reserve(clause.equal.size());
    for (std::size_t i = 0; i < clause.equal.size(); ++i) {
      // A value of the wrong kind takes the usual way, which refuses it.
      const PropertySchema& p = core_->schema->properties()[keyed.properties[i]];
      if (clause.equal[i].isNull() || clause.equal[i].kind() != valueKind(p.type)) return std::nullopt;
      values.push_back(&clause.equal[i]);
    }
    return detail::KeptCollection::keyText(slot, values);
  }
  return std::nullopt;
}

std::vector<Row> Query::findAll() const {
  const detail::KeptCollection* kept = keptRowsFor();
  Built b = build(Shape::Rows, "", std::nullopt);
  Statement::Use st(db_->readConnection().prepare(b.sql));
  bindAll(*st, b);
  std::vector<Row> out;
  while (st->step()) out.push_back(detail::readRow(core_->schema, *st));
  if (kept != nullptr) kept->overlayHeld(out);
  return out;
}

std::optional<Row> Query::findFirst() const {
  detail::KeptCollection* kept = db_->keptRowsOf(core_);
  std::optional<std::string> key;
  if (kept != nullptr) {
    key = keptKey(*kept);
    if (key) {
      if (auto known = kept->byKey.find(*key); known != kept->byKey.end()) {
        if (!known->second) return std::nullopt;
        return kept->rows.at(*known->second).row;
      }
      // A held row keeps its unique keys, so SQLite finds the row of this
      // key (or none) without the held rows written first.
    } else {
      // The row found is then taken in its held version, if it has one.
      keptRowsFor();
    }
  }
  Built b = build(Shape::Rows, "", 1);
  Statement::Use st(db_->readConnection().prepare(b.sql));
  bindAll(*st, b);
  if (!st->step()) {
    if (key) kept->byKey.emplace(std::move(*key), std::nullopt);
    return std::nullopt;
  }
  Row row = detail::readRow(core_->schema, *st);
  if (kept != nullptr) return kept->keepRead(std::move(row));
  return row;
}

std::int64_t Query::count() const {
  keptRowsFor();
  Built b = build(Shape::Count, "", std::nullopt);
  Statement::Use st(db_->readConnection().prepare(b.sql));
  bindAll(*st, b);
  st->step();
  return st->columnInt(0);
}

std::vector<DbValue> Query::findProperty(const std::string& property) const {
  keptRowsWritten();
  const CollectionSchema& s = *core_->schema;
  std::vector<DbValue> out;
  if (property == s.idName()) {
    Built b = build(Shape::Ids, "", std::nullopt);
    Statement::Use st(db_->readConnection().prepare(b.sql));
    bindAll(*st, b);
    while (st->step()) out.emplace_back(st->columnInt(0));
    return out;
  }
  const PropertySchema& prop = s.properties()[s.requireProperty(property)];
  Built b = build(Shape::Property, property, std::nullopt);
  Statement::Use st(db_->readConnection().prepare(b.sql));
  bindAll(*st, b);
  while (st->step()) {
    DbValue v = st->column(0, prop.type);
    out.push_back(v.isNull() ? prop.readDefault() : std::move(v));
  }
  return out;
}

void Query::forEachRow(const std::vector<std::string>& properties,
                       const std::function<void(const RowView&)>& visit) const {
  keptRowsWritten();
  const CollectionSchema& s = *core_->schema;
  std::vector<const PropertySchema*> selected;
  selected.reserve(properties.size());
  std::string columns = detail::quoted(s.idName());
  for (const auto& name : properties) {
    selected.push_back(&s.properties()[s.requireProperty(name)]);
    columns += ',';
    columns += detail::quoted(name);
  }
  Built b = build(Shape::Columns, columns, std::nullopt);
  Statement::Use st(db_->readConnection().prepare(b.sql));
  bindAll(*st, b);
  const RowView view(*st, selected);
  while (st->step()) visit(view);
}

// ---- RowView ----

int RowView::columnOf(std::size_t column, PropertyType type) const {
  if (column >= properties_->size()) {
    throw RangeError("column " + std::to_string(column) + " was not selected");
  }
  const PropertySchema& p = *(*properties_)[column];
  if (p.type != type) {
    throw TypeError("property " + p.name + " is a " + std::string(typeName(p.type)) + ", not a " +
                    std::string(typeName(type)));
  }
  return static_cast<int>(column) + 1;
}

std::int64_t RowView::id() const { return statement_->columnInt(0); }

bool RowView::isNull(std::size_t column) const {
  if (column >= properties_->size()) throw RangeError("column " + std::to_string(column) + " was not selected");
  return statement_->isNull(static_cast<int>(column) + 1);
}

std::int64_t RowView::integer(std::size_t column) const {
  return statement_->columnInt(columnOf(column, PropertyType::Int));
}

std::string_view RowView::text(std::size_t column) const {
  return statement_->columnText(columnOf(column, PropertyType::Text));
}

std::span<const std::uint8_t> RowView::bytes(std::size_t column) const {
  return statement_->columnBlob(columnOf(column, PropertyType::Bytes));
}

DbValue RowView::value(std::size_t column) const {
  if (column >= properties_->size()) throw RangeError("column " + std::to_string(column) + " was not selected");
  const PropertySchema& p = *(*properties_)[column];
  DbValue v = statement_->column(static_cast<int>(column) + 1, p.type);
  return v.isNull() ? p.readDefault() : v;
}

std::int64_t Query::deleteAll() const {
  if (detail::KeptCollection* kept = db_->keptRowsOf(core_)) db_->forgetKeptRows(*kept);
  return db_->writeTxnSync([&] {
    Built b = build(Shape::Ids, "", std::nullopt);
    const CollectionSchema& s = *core_->schema;
    std::string sql =
        "DELETE FROM " + core_->table + " WHERE " + detail::quoted(s.idName()) + " IN (" + b.sql + ")";
    Connection& c = db_->writeConnection();
    Statement::Use st(c.prepare(sql));
    bindAll(*st, b);
    st->run();
    return c.changes();
  });
}

std::string Query::sql() const { return build(Shape::Rows, "", std::nullopt).sql; }

}  // namespace qm::db
