#pragma once

// The value of one stored property. It holds exactly the kinds a collection
// can store (text, 64-bit integer, flag, double, date-time, bytes, and lists
// of texts, integers or bytes), so a row keeps its fields unboxed and a
// typed list never needs checking element by element.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "platform/log/datetime.h"

namespace qm::db {

using Bytes = std::vector<std::uint8_t>;

class DbValue {
 public:
  enum class Kind { Null, Bool, Int, Double, Text, Bytes, DateTime, TextList, IntList, BytesList };

  DbValue() = default;
  DbValue(std::nullptr_t) {}  // NOLINT: implicit on purpose
  DbValue(bool b) : v_(b) {}  // NOLINT
  DbValue(int i) : v_(static_cast<std::int64_t>(i)) {}  // NOLINT
  DbValue(std::int64_t i) : v_(i) {}                      // NOLINT
  DbValue(double d) : v_(d) {}                            // NOLINT
  DbValue(std::string s) : v_(std::move(s)) {}            // NOLINT
  DbValue(std::string_view s) : v_(std::string(s)) {}     // NOLINT
  DbValue(const char* s) : v_(std::string(s)) {}          // NOLINT
  DbValue(Bytes b) : v_(std::move(b)) {}                  // NOLINT
  DbValue(DateTime t) : v_(t) {}                          // NOLINT
  DbValue(std::vector<std::string> l) : v_(std::move(l)) {}     // NOLINT
  DbValue(std::vector<std::int64_t> l) : v_(std::move(l)) {}    // NOLINT
  DbValue(std::vector<Bytes> l) : v_(std::move(l)) {}           // NOLINT

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  bool isNull() const { return kind() == Kind::Null; }

  // Each accessor throws TypeError when the value is of another kind.
  bool asBool() const;
  std::int64_t asInt() const;
  double asDouble() const;
  const std::string& asText() const;
  const Bytes& asBytes() const;
  const DateTime& asDateTime() const;
  const std::vector<std::string>& asTextList() const;
  const std::vector<std::int64_t>& asIntList() const;
  const std::vector<Bytes>& asBytesList() const;

  bool operator==(const DbValue& o) const = default;

  // A short text form for messages and test output, e.g. int 5, text "a".
  std::string debugString() const;

 private:
  std::variant<std::monostate, bool, std::int64_t, double, std::string, Bytes, DateTime,
               std::vector<std::string>, std::vector<std::int64_t>, std::vector<Bytes>>
      v_;
};

std::string_view kindName(DbValue::Kind kind);

}  // namespace qm::db
