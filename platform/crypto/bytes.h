#pragma once

// Byte types shared by the crypto and bitcoin layers.
//
// Conventions:
//  - Inputs are `ByteView` (std::span<const uint8_t>): a vector, an array or a
//    part of either passes without a copy.
//  - Variable-length outputs are `Bytes` (std::vector<uint8_t>).
//  - Fixed-length outputs (digests, x-coordinates, compact signatures) are
//    std::array: `Bytes20`, `Bytes32`, `Bytes33`, `Bytes64`, `Bytes65`.
//  - Key material lives in `SecretBytes` (secret.h), never in these types
//    longer than a call.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qm::crypto {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

template <std::size_t N>
using ByteArray = std::array<uint8_t, N>;

using Bytes16 = ByteArray<16>;
using Bytes20 = ByteArray<20>;
using Bytes24 = ByteArray<24>;
using Bytes32 = ByteArray<32>;
using Bytes33 = ByteArray<33>;
using Bytes64 = ByteArray<64>;
using Bytes65 = ByteArray<65>;

// The bytes of a text, unchanged (UTF-8 stays UTF-8).
inline ByteView textBytes(std::string_view text) {
  return ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

// A copy of a view as an owned vector.
inline Bytes toBytes(ByteView view) { return Bytes(view.begin(), view.end()); }

// Concatenation of views, in order.
Bytes concat(std::initializer_list<ByteView> parts);

// Lower-case hex of the bytes.
std::string toHex(ByteView bytes);

// Hex text (either case, no prefix, even length) to bytes; FormatError otherwise.
Bytes fromHex(std::string_view hex);

// Hex text of exactly N bytes; FormatError when it is not.
template <std::size_t N>
ByteArray<N> fromHexFixed(std::string_view hex);

// Copies a view of exactly N bytes into an array; ArgumentError(name) otherwise.
template <std::size_t N>
ByteArray<N> toArray(ByteView view, const char* name = "bytes");

// Equality whose time does not depend on where the first difference is.
// Views of different length are unequal at once (lengths are not secret).
bool constantTimeEqual(ByteView a, ByteView b);

// ---- template definitions ----

[[noreturn]] void throwLengthError(const char* name, std::size_t expected, std::size_t actual);
[[noreturn]] void throwHexLengthError(std::size_t expected, std::size_t actual);

template <std::size_t N>
ByteArray<N> toArray(ByteView view, const char* name) {
  if (view.size() != N) throwLengthError(name, N, view.size());
  ByteArray<N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = view[i];
  return out;
}

template <std::size_t N>
ByteArray<N> fromHexFixed(std::string_view hex) {
  Bytes b = fromHex(hex);
  if (b.size() != N) throwHexLengthError(N, b.size());
  ByteArray<N> out;
  for (std::size_t i = 0; i < N; ++i) out[i] = b[i];
  return out;
}

}  // namespace qm::crypto
