#pragma once

// Script numbers of any size: the interpreter's arithmetic. The byte form is
// little-endian magnitude with the sign in the top bit of the last byte, and
// zero as the empty string. Before the Genesis rules operands are limited to
// 4 bytes; after them to a configurable size (750,000 bytes by consensus).
//
// The value is kept in an OpenSSL big number, so multiplication and division
// of large operands stay sub-quadratic or at least native speed.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/bitcoin/bytes.h"

namespace qm::bsv {

// Why bytes do not decode as a script number.
enum class ScriptNumFault {
  kNone,
  kOverflow,    // longer than the allowed size
  kNotMinimal,  // a needless trailing zero or sign byte, with the minimal rule
};

class ScriptNum {
 public:
  ScriptNum();  // zero
  explicit ScriptNum(std::int64_t value);
  ~ScriptNum();
  ScriptNum(const ScriptNum& other);
  ScriptNum& operator=(const ScriptNum& other);
  ScriptNum(ScriptNum&& other);
  ScriptNum& operator=(ScriptNum&& other) noexcept;

  // Decodes `bytes`; nullopt with `*fault` set when they are longer than
  // `maxSize` or, with `requireMinimal`, not in the shortest form.
  static std::optional<ScriptNum> decode(ByteView bytes, bool requireMinimal, std::size_t maxSize,
                                         ScriptNumFault* fault = nullptr);
  // True when `bytes` is the shortest form of its value and at most `maxSize`
  // bytes long.
  static bool isMinimallyEncoded(ByteView bytes, std::size_t maxSize);
  // Rewrites `bytes` in place into the shortest form of the same value.
  static void minimallyEncode(Bytes& bytes);

  // The shortest byte form.
  Bytes encode() const;
  // The size of the shortest byte form, without building it.
  std::size_t encodedSize() const;

  bool isZero() const;
  bool isNegative() const;
  // The value when it fits in 64 bits.
  std::optional<std::int64_t> toInt64() const;
  // The value clamped into [min, max] of int64.
  std::int64_t toInt64Clamped() const;

  ScriptNum operator-() const;
  ScriptNum abs() const;
  ScriptNum operator+(const ScriptNum& other) const;
  ScriptNum operator-(const ScriptNum& other) const;
  ScriptNum operator*(const ScriptNum& other) const;
  // Quotient rounded toward zero; the divisor must not be zero.
  ScriptNum operator/(const ScriptNum& other) const;
  // Remainder with the sign of the dividend; the divisor must not be zero.
  ScriptNum operator%(const ScriptNum& other) const;
  // The magnitude shifted by `bits`, the sign kept.
  ScriptNum shiftLeft(std::size_t bits) const;
  ScriptNum shiftRight(std::size_t bits) const;

  std::strong_ordering operator<=>(const ScriptNum& other) const;
  bool operator==(const ScriptNum& other) const;

 private:
  struct Big;
  explicit ScriptNum(std::unique_ptr<Big> big);
  std::unique_ptr<Big> big_;
};

}  // namespace qm::bsv
