#pragma once

// `BigInt`: a signed integer of any size, the type of every satoshi amount.
//
// Usage: amounts are read from and written to decimal text (`BigInt::parse`,
// `toString`), built from ordinary integers (`BigInt a = 1000;`), and combined
// with the usual operators (`a + b`, `a * 3`, `a < b`, `a == 0`). A value that
// fits 64 bits is held inline and allocates nothing; only a larger one holds a
// shared, never-changed heap number, so copies are always cheap. Every value
// has one representation, so equality and hashing are exact.
//
// Decimal text is strict: an optional '-' and at least one digit, nothing else
// (no '+', no blanks, no point, no exponent). Leading zeros are read ("007" is
// 7); the written form never has them and never writes "-0".

#include <compare>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qm {

class BigInt {
 public:
  BigInt() noexcept = default;  // 0
  // Any integer type but bool (uint64_t values above INT64_MAX included).
  template <std::integral T>
    requires(!std::same_as<T, bool>)
  BigInt(T v) {  // NOLINT: implicit on purpose, amounts mix with integers
    if constexpr (std::is_unsigned_v<T> && sizeof(T) >= sizeof(std::int64_t)) {
      if (v > static_cast<T>(INT64_MAX)) {
        *this = fromUint64(static_cast<std::uint64_t>(v));
        return;
      }
    }
    small_ = static_cast<std::int64_t>(v);
  }

  // The integer of a decimal text (see above). Throws FormatError otherwise.
  static BigInt parse(std::string_view text);
  // As parse, or nullopt where parse throws.
  static std::optional<BigInt> tryParse(std::string_view text);
  // The integral part of a finite double (rounded toward zero). Throws
  // ArgumentError for NaN or an infinity.
  static BigInt fromDouble(double d);

  // Canonical decimal text: "-" for negatives, no leading zeros, "0" for zero.
  std::string toString() const;

  bool isZero() const { return !big_ && small_ == 0; }
  bool isNegative() const;
  // -1, 0 or 1.
  int sign() const;

  // Whether the value fits the type; the conversions throw RangeError when it
  // does not, and the try forms give nullopt.
  bool fitsInt64() const { return !big_; }
  std::int64_t toInt64() const;
  std::optional<std::int64_t> tryToInt64() const;
  bool fitsUint64() const;
  std::uint64_t toUint64() const;
  std::optional<std::uint64_t> tryToUint64() const;
  // The nearest double (large values lose precision).
  double toDouble() const;

  BigInt abs() const;

  BigInt operator-() const;
  friend BigInt operator+(const BigInt& a, const BigInt& b);
  friend BigInt operator-(const BigInt& a, const BigInt& b);
  friend BigInt operator*(const BigInt& a, const BigInt& b);
  // Quotient rounded toward zero. ArgumentError "Division by zero" for b == 0.
  friend BigInt operator/(const BigInt& a, const BigInt& b);
  // Remainder with the sign of a (a == (a / b) * b + a % b). ArgumentError for b == 0.
  friend BigInt operator%(const BigInt& a, const BigInt& b);
  BigInt& operator+=(const BigInt& b) { return *this = *this + b; }
  BigInt& operator-=(const BigInt& b) { return *this = *this - b; }
  BigInt& operator*=(const BigInt& b) { return *this = *this * b; }
  BigInt& operator/=(const BigInt& b) { return *this = *this / b; }
  BigInt& operator%=(const BigInt& b) { return *this = *this % b; }

  friend bool operator==(const BigInt& a, const BigInt& b);
  friend std::strong_ordering operator<=>(const BigInt& a, const BigInt& b);

  // Consistent with ==.
  std::size_t hashCode() const;

  struct Big;  // the heap number (defined in bigint.cc)

 private:
  static BigInt fromUint64(std::uint64_t v);
  static BigInt fromBig(const Big& big);  // normalises into small_ when it fits

  std::int64_t small_ = 0;
  std::shared_ptr<const Big> big_;  // set exactly when the value does not fit int64
};

// Writes toString().
std::ostream& operator<<(std::ostream& os, const BigInt& v);

}  // namespace qm

template <>
struct std::hash<qm::BigInt> {
  std::size_t operator()(const qm::BigInt& v) const { return v.hashCode(); }
};
