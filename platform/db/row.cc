#include "platform/db/row.h"

#include "platform/log/errors.h"

namespace qm::db {

Row::Row(std::shared_ptr<const CollectionSchema> schema)
    : schema_(std::move(schema)), values_(schema_->properties().size()) {}

const DbValue& Row::get(std::string_view name) const { return values_[schema_->requireProperty(name)]; }

Row& Row::set(std::string_view name, DbValue value) {
  return setProperty(static_cast<std::int64_t>(schema_->requireProperty(name)), std::move(value));
}

const DbValue& Row::property(std::int64_t n) const {
  schema_->property(n);  // throws for an unknown number
  return values_[static_cast<std::size_t>(n)];
}

Row& Row::setProperty(std::int64_t n, DbValue value) {
  const PropertySchema& p = schema_->property(n);
  if (!value.isNull() && value.kind() != valueKind(p.type)) {
    throw ArgumentError(p.name, "expects a " + std::string(typeName(p.type)) + " value", value.debugString());
  }
  values_[static_cast<std::size_t>(n)] = std::move(value);
  return *this;
}

namespace {
template <class F>
auto readOrDefault(const Row& row, std::string_view name, F&& read) {
  std::size_t n = row.schema().requireProperty(name);
  const DbValue& v = row.values()[n];
  if (!v.isNull()) return read(v);
  DbValue d = row.schema().properties()[n].readDefault();
  if (d.isNull()) throw TypeError("property " + std::string(name) + " is absent");
  return read(d);
}
}  // namespace

const std::string& Row::text(std::string_view name) const {
  std::size_t n = schema_->requireProperty(name);
  const DbValue& v = values_[n];
  if (v.isNull()) {
    static const std::string empty;
    if (schema_->properties()[n].optional) throw TypeError("property " + std::string(name) + " is absent");
    // A text's default is the empty text unless the property declares one.
    const DbValue& d = schema_->properties()[n].defaultValue;
    return d.isNull() ? empty : d.asText();
  }
  return v.asText();
}

std::int64_t Row::integer(std::string_view name) const {
  return readOrDefault(*this, name, [](const DbValue& v) { return v.asInt(); });
}
bool Row::flag(std::string_view name) const {
  return readOrDefault(*this, name, [](const DbValue& v) { return v.asBool(); });
}
DateTime Row::dateTime(std::string_view name) const {
  return readOrDefault(*this, name, [](const DbValue& v) { return v.asDateTime(); });
}

}  // namespace qm::db
