#include "platform/db/db_value.h"

#include "platform/log/errors.h"

namespace qm::db {

std::string_view kindName(DbValue::Kind kind) {
  switch (kind) {
    case DbValue::Kind::Null: return "null";
    case DbValue::Kind::Bool: return "flag";
    case DbValue::Kind::Int: return "int";
    case DbValue::Kind::Double: return "double";
    case DbValue::Kind::Text: return "text";
    case DbValue::Kind::Bytes: return "bytes";
    case DbValue::Kind::DateTime: return "date-time";
    case DbValue::Kind::TextList: return "list of texts";
    case DbValue::Kind::IntList: return "list of ints";
    case DbValue::Kind::BytesList: return "list of bytes";
  }
  return "?";
}

namespace {
template <class T>
const T& expect(const auto& v, DbValue::Kind want, DbValue::Kind have) {
  if (const T* p = std::get_if<T>(&v)) return *p;
  throw TypeError("expected " + std::string(kindName(want)) + ", got " + std::string(kindName(have)));
}
}  // namespace

bool DbValue::asBool() const { return expect<bool>(v_, Kind::Bool, kind()); }
std::int64_t DbValue::asInt() const { return expect<std::int64_t>(v_, Kind::Int, kind()); }
double DbValue::asDouble() const { return expect<double>(v_, Kind::Double, kind()); }
const std::string& DbValue::asText() const { return expect<std::string>(v_, Kind::Text, kind()); }
const Bytes& DbValue::asBytes() const { return expect<Bytes>(v_, Kind::Bytes, kind()); }
const DateTime& DbValue::asDateTime() const {
  return expect<DateTime>(v_, Kind::DateTime, kind());
}
const std::vector<std::string>& DbValue::asTextList() const {
  return expect<std::vector<std::string>>(v_, Kind::TextList, kind());
}
const std::vector<std::int64_t>& DbValue::asIntList() const {
  return expect<std::vector<std::int64_t>>(v_, Kind::IntList, kind());
}
const std::vector<Bytes>& DbValue::asBytesList() const {
  return expect<std::vector<Bytes>>(v_, Kind::BytesList, kind());
}

std::string DbValue::debugString() const {
  switch (kind()) {
    case Kind::Null: return "null";
    case Kind::Bool: return asBool() ? "true" : "false";
    case Kind::Int: return "int " + std::to_string(asInt());
    case Kind::Double: return "double " + std::to_string(asDouble());
    case Kind::Text: return "text \"" + asText() + "\"";
    case Kind::Bytes: return "bytes[" + std::to_string(asBytes().size()) + "]";
    case Kind::DateTime: return "date-time " + asDateTime().toIso8601String();
    case Kind::TextList: return "list of " + std::to_string(asTextList().size()) + " texts";
    case Kind::IntList: return "list of " + std::to_string(asIntList().size()) + " ints";
    case Kind::BytesList: return "list of " + std::to_string(asBytesList().size()) + " byte strings";
  }
  return "?";
}

}  // namespace qm::db
