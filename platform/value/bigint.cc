/*
 * Implements the integer in two forms: an int64 held inline, and a boost cpp_int on the heap for
 * everything outside that range. The arithmetic operators try 64-bit arithmetic first; if an
 * operand is big or the result would overflow, they widen both sides with toCpp and pass the
 * result to fromBig, which returns to the inline form when the value fits. Equality, hashing and
 * the fits tests rely on that normalising, so a new operation must build its wide results through
 * fromBig too.
 */
#include "platform/value/bigint.h"

#include <boost/multiprecision/cpp_int.hpp>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>

#include "platform/log/errors.h"

namespace qm {

using boost::multiprecision::cpp_int;

// Defined here so that the header needs no boost include.
struct BigInt::Big {
  cpp_int n;
};

namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Takes the two fields instead of a BigInt because a free function cannot reach private members.
// small is ignored when big is set.
cpp_int toCpp(std::int64_t small, const std::shared_ptr<const BigInt::Big>& big) {
  return big ? big->n : cpp_int(small);
}

// The echoed text of a refused parse stays short: amounts come from outside.
std::string quoted(std::string_view text) {
  constexpr std::size_t kShown = 40;
  if (text.size() <= kShown) return "\"" + std::string(text) + "\"";
  return "\"" + std::string(text.substr(0, kShown)) + "...\" (" + std::to_string(text.size()) +
         " characters)";
}

[[noreturn]] void throwDivisionByZero() { throw ArgumentError("Division by zero"); }

}  // namespace

// The only place that creates a heap number. Copies of the result share it, so it must not be
// changed afterwards.
BigInt BigInt::fromBig(const Big& big) {
  BigInt r;
  if (big.n >= kMin && big.n <= kMax) {
    r.small_ = static_cast<std::int64_t>(big.n);
  } else {
    r.big_ = std::make_shared<const Big>(big);
  }
  return r;
}

BigInt BigInt::fromUint64(std::uint64_t v) {
  // The signed constructor is used here, so this does not call back into fromUint64.
  if (v <= static_cast<std::uint64_t>(kMax)) return BigInt(static_cast<std::int64_t>(v));
  return fromBig(Big{cpp_int(v)});
}

std::optional<BigInt> BigInt::tryParse(std::string_view text) {
  std::size_t i = 0;
  bool negative = false;
  if (!text.empty() && text[0] == '-') {
    negative = true;
    i = 1;
  }
  // Refuses "" and "-", which have no digit.
  if (i == text.size()) return std::nullopt;
  for (std::size_t j = i; j < text.size(); ++j) {
    if (text[j] < '0' || text[j] > '9') return std::nullopt;
  }
  while (i + 1 < text.size() && text[i] == '0') ++i;  // leading zeros
  // The loop above stops before the last digit, so "000" still leaves "0".
  std::string_view digits = text.substr(i);

  // Up to 18 digits always fit an int64: the common case allocates nothing.
  if (digits.size() <= 18) {
    std::int64_t v = 0;
    for (char c : digits) v = v * 10 + (c - '0');
    // Negating zero gives plain 0, so "-0" needs no special case.
    return BigInt(negative ? -v : v);
  }
  cpp_int n;
  for (char c : digits) {
    n *= 10;
    n += c - '0';
  }
  if (negative) n = -n;
  // Some 19-digit values still fit, such as 9223372036854775807; fromBig brings them back inline.
  return fromBig(Big{std::move(n)});
}

BigInt BigInt::parse(std::string_view text) {
  auto v = tryParse(text);
  if (!v) throw FormatError("Invalid decimal integer: " + quoted(text));
  return *std::move(v);
}

BigInt BigInt::fromDouble(double d) {
  if (!std::isfinite(d)) throw ArgumentError("d", "must be finite", std::to_string(d));
  double t = std::trunc(d);
  // Doubles in (-2^63, 2^63) convert exactly; -2^63 itself too.
  if (t >= -9223372036854775808.0 && t < 9223372036854775808.0) {
    return BigInt(static_cast<std::int64_t>(t));
  }
  int exp = 0;
  double mantissa = std::frexp(std::fabs(t), &exp);  // t = mantissa * 2^exp, 0.5 <= mantissa < 1
  auto bits = static_cast<std::int64_t>(std::ldexp(mantissa, 53));
  cpp_int n(bits);
  // Here |t| is at least 2^63, so exp is at least 64 and the shift at least 11. A double has 53
  // significant bits, so bits is exact: 2^63 gives 0.5 and 64, bits 2^52, shifted by 11 to 2^63.
  n <<= (exp - 53);
  if (t < 0) n = -n;
  return fromBig(Big{std::move(n)});
}

std::string BigInt::toString() const {
  if (!big_) return std::to_string(small_);
  return big_->n.str();
}

bool BigInt::isNegative() const { return big_ ? big_->n.sign() < 0 : small_ < 0; }

int BigInt::sign() const {
  if (big_) return big_->n.sign();
  return small_ < 0 ? -1 : (small_ > 0 ? 1 : 0);
}

std::optional<std::int64_t> BigInt::tryToInt64() const {
  if (big_) return std::nullopt;
  return small_;
}

std::int64_t BigInt::toInt64() const {
  if (big_) throw RangeError("Amount " + toString() + " does not fit a 64-bit integer");
  return small_;
}

bool BigInt::fitsUint64() const {
  if (!big_) return small_ >= 0;
  // A big value can still fit here: those from 2^63 to 2^64 - 1 do.
  return big_->n.sign() > 0 && big_->n <= std::numeric_limits<std::uint64_t>::max();
}

std::optional<std::uint64_t> BigInt::tryToUint64() const {
  if (!fitsUint64()) return std::nullopt;
  if (!big_) return static_cast<std::uint64_t>(small_);
  return static_cast<std::uint64_t>(big_->n);
}

std::uint64_t BigInt::toUint64() const {
  auto v = tryToUint64();
  if (!v) throw RangeError("Amount " + toString() + " does not fit an unsigned 64-bit integer");
  return *v;
}

double BigInt::toDouble() const {
  if (!big_) return static_cast<double>(small_);
  return big_->n.convert_to<double>();
}

BigInt BigInt::abs() const { return isNegative() ? -*this : *this; }

BigInt BigInt::operator-() const {
  // -INT64_MIN is 2^63, which overflows an int64. The way back matters as well: negating a big
  // 2^63 gives INT64_MIN, which fromBig must store inline.
  if (!big_ && small_ != kMin) return BigInt(-small_);
  return fromBig(Big{-toCpp(small_, big_)});
}

BigInt operator+(const BigInt& a, const BigInt& b) {
  std::int64_t r;
  // The builtin returns true when the sum does not fit, as for INT64_MAX + 1; r is then ignored
  // and the sum is done again in wide form. r is read only after the builtin has set it.
  if (!a.big_ && !b.big_ && !__builtin_add_overflow(a.small_, b.small_, &r)) return BigInt(r);
  return BigInt::fromBig(BigInt::Big{toCpp(a.small_, a.big_) + toCpp(b.small_, b.big_)});
}

BigInt operator-(const BigInt& a, const BigInt& b) {
  std::int64_t r;
  if (!a.big_ && !b.big_ && !__builtin_sub_overflow(a.small_, b.small_, &r)) return BigInt(r);
  return BigInt::fromBig(BigInt::Big{toCpp(a.small_, a.big_) - toCpp(b.small_, b.big_)});
}

BigInt operator*(const BigInt& a, const BigInt& b) {
  std::int64_t r;
  if (!a.big_ && !b.big_ && !__builtin_mul_overflow(a.small_, b.small_, &r)) return BigInt(r);
  return BigInt::fromBig(BigInt::Big{toCpp(a.small_, a.big_) * toCpp(b.small_, b.big_)});
}

BigInt operator/(const BigInt& a, const BigInt& b) {
  // Tested before either path, so that small and big operands raise the same ArgumentError and the
  // built-in division never sees a zero.
  if (b.isZero()) throwDivisionByZero();
  // INT64_MIN / -1 is the one small quotient that overflows.
  if (!a.big_ && !b.big_ && !(a.small_ == kMin && b.small_ == -1)) return BigInt(a.small_ / b.small_);
  return BigInt::fromBig(BigInt::Big{toCpp(a.small_, a.big_) / toCpp(b.small_, b.big_)});
}

BigInt operator%(const BigInt& a, const BigInt& b) {
  if (b.isZero()) throwDivisionByZero();
  // INT64_MIN % -1 is undefined in C++ because its quotient overflows; any remainder by -1 is 0.
  if (!a.big_ && !b.big_) return BigInt(b.small_ == -1 ? 0 : a.small_ % b.small_);
  return BigInt::fromBig(BigInt::Big{toCpp(a.small_, a.big_) % toCpp(b.small_, b.big_)});
}

bool operator==(const BigInt& a, const BigInt& b) {
  // One representation per value: a small value never equals a big one.
  if (!a.big_ || !b.big_) return !a.big_ && !b.big_ && a.small_ == b.small_;
  // Copies share one heap number, so comparing the pointers first can save comparing the digits.
  return a.big_ == b.big_ || a.big_->n == b.big_->n;
}

std::strong_ordering operator<=>(const BigInt& a, const BigInt& b) {
  if (!a.big_ && !b.big_) return a.small_ <=> b.small_;
  // One side may be small here, so both are widened before comparing.
  int c = toCpp(a.small_, a.big_).compare(toCpp(b.small_, b.big_));
  return c < 0 ? std::strong_ordering::less
               : (c > 0 ? std::strong_ordering::greater : std::strong_ordering::equal);
}

std::size_t BigInt::hashCode() const {
  if (!big_) return std::hash<std::int64_t>{}(small_);
  // The limbs hold only the magnitude, so the sign goes into the starting value; otherwise v and
  // -v would hash alike.
  std::size_t h = big_->n.sign() < 0 ? 0x9e3779b97f4a7c15ULL : 0;
  const auto& backend = big_->n.backend();
  for (std::size_t i = 0; i < backend.size(); ++i) {
    h ^= std::hash<std::uint64_t>{}(backend.limbs()[i]) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return h;
}

std::ostream& operator<<(std::ostream& os, const BigInt& v) { return os << v.toString(); }

}  // namespace qm
