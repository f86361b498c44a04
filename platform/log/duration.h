/*
 * Represents a time span as one signed 64-bit count of microseconds, with arithmetic, comparison
 * and unit conversion done on that count. The factories multiply up to microseconds, the accessors
 * divide back down, and std::chrono values convert both ways. Sums and products must fit in 64
 * bits, which callers have to ensure.
 */
#pragma once

#include <chrono>
#include <compare>
#include <cstdint>
#include <string>

namespace qm {

// A span of time in microseconds (may be negative).
class Duration {
 public:
  constexpr Duration() = default;
  constexpr explicit Duration(std::int64_t microseconds) : us_(microseconds) {}
  // An integral finer unit loses its remainder toward zero: 1500 ns becomes 1 microsecond.
  template <class Rep, class Period>
  constexpr Duration(std::chrono::duration<Rep, Period> d)  // NOLINT: implicit on purpose
      : us_(std::chrono::duration_cast<std::chrono::microseconds>(d).count()) {}

  static constexpr Duration microseconds(std::int64_t n) { return Duration(n); }
  static constexpr Duration milliseconds(std::int64_t n) { return Duration(n * 1000); }
  static constexpr Duration seconds(std::int64_t n) { return Duration(n * 1000000); }
  static constexpr Duration minutes(std::int64_t n) { return Duration(n * 60000000); }
  static constexpr Duration hours(std::int64_t n) { return Duration(n * 3600000000LL); }

  constexpr std::int64_t inMicroseconds() const { return us_; }
  // Integer division truncates toward zero, so 1999 gives 1 and -1999 gives -1.
  constexpr std::int64_t inMilliseconds() const { return us_ / 1000; }
  constexpr std::int64_t inSeconds() const { return us_ / 1000000; }
  constexpr std::chrono::microseconds toChrono() const { return std::chrono::microseconds(us_); }

  constexpr Duration operator+(Duration o) const { return Duration(us_ + o.us_); }
  constexpr Duration operator-(Duration o) const { return Duration(us_ - o.us_); }
  constexpr Duration operator-() const { return Duration(-us_); }
  constexpr Duration operator*(std::int64_t k) const { return Duration(us_ * k); }
  constexpr Duration& operator+=(Duration o) { us_ += o.us_; return *this; }
  constexpr Duration& operator-=(Duration o) { us_ -= o.us_; return *this; }
  // Defaulting this also supplies ==, so both compare us_ alone.
  constexpr auto operator<=>(const Duration&) const = default;

  // "h:mm:ss.ffffff", e.g. "0:00:30.000000"; a negative span starts with "-".
  std::string toString() const;

 private:
  std::int64_t us_ = 0;
};

}  // namespace qm
