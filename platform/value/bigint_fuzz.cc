// Decimal amount texts from outside (peers' messages, stored rows): any
// text reads as an integer exactly when it is an optional "-" and digits;
// the integer writes the canonical form of the text (no leading zeros, no
// "-0"), reads back equal, and the arithmetic every amount goes through
// keeps its identities whatever the size.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/value/bigint.h"
#include "testing/fuzz_check.h"

namespace {

// The canonical text of a strict decimal text, or none for any other text.
std::optional<std::string> canonical(std::string_view text) {
  const bool negative = !text.empty() && text.front() == '-';
  std::string_view digits = negative ? text.substr(1) : text;
  if (digits.empty()) return std::nullopt;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string_view::npos) return "0";
  return (negative ? "-" : "") + std::string(digits.substr(first));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<qm::BigInt> value = qm::BigInt::tryParse(text);
  const std::optional<std::string> expected = canonical(text);
  QM_FUZZ_CHECK(value.has_value() == expected.has_value());
  if (!value) return 0;
  const qm::BigInt& v = *value;
  QM_FUZZ_CHECK(v.toString() == *expected);
  QM_FUZZ_CHECK(qm::BigInt::parse(v.toString()) == v);
  QM_FUZZ_CHECK(v.isNegative() == (expected->front() == '-'));
  QM_FUZZ_CHECK(v.fitsInt64() == v.tryToInt64().has_value());
  if (v.fitsInt64()) QM_FUZZ_CHECK(qm::BigInt(v.toInt64()) == v);

  const qm::BigInt one = 1;
  const qm::BigInt seven = 7;
  QM_FUZZ_CHECK(v + one - one == v);
  QM_FUZZ_CHECK(-(-v) == v);
  QM_FUZZ_CHECK(v - v == 0);
  QM_FUZZ_CHECK((v + v) == v * 2);
  QM_FUZZ_CHECK((v / seven) * seven + v % seven == v);
  QM_FUZZ_CHECK(v.abs() >= 0);
  QM_FUZZ_CHECK((v < v + one));
  if (!v.isZero()) QM_FUZZ_CHECK((v * v) / v == v);
  return 0;
}
