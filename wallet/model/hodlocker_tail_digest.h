#pragma once

// The pinned form of the HODLocker contract's fixed tail, and a SHA-256 that
// the compiler can evaluate, so the build itself refuses a tail file whose
// bytes are not the published ones (resources/hodlocker/tail.hex is compiled
// in; see wallet/model/CMakeLists.txt). Light on purpose: the build's own
// check of the file compiles this header alone.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace qm::wallet {

// The tail's length in bytes.
inline constexpr std::size_t kHodlockerTailSize = 807;
// SHA-256 of the tail's bytes (not of their hex text), lower-case hex.
inline constexpr std::string_view kHodlockerTailSha256 =
    "796bff900a8e0777555109d9860f769317ef05cf5ca1416eb955400674bdd272";

namespace hodlocker_digest_detail {

constexpr std::uint32_t rotr(std::uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }

constexpr int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

inline constexpr std::array<std::uint32_t, 64> kRound = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

}  // namespace hodlocker_digest_detail

// SHA-256 of the bytes that `hex` spells (an even number of hex digits, in
// either case), as 64 lower-case hex digits; empty when `hex` is not such
// text. Meant for constant evaluation; correct at run time too.
constexpr std::array<char, 64> sha256OfHexText(std::string_view hex) {
  using namespace hodlocker_digest_detail;
  std::array<char, 64> none{};
  if (hex.size() % 2 != 0) return none;
  for (char c : hex) {
    if (hexValue(c) < 0) return none;
  }
  const std::size_t length = hex.size() / 2;
  auto byteAt = [&](std::size_t i) -> std::uint8_t {
    if (i < length) return static_cast<std::uint8_t>(hexValue(hex[2 * i]) * 16 + hexValue(hex[2 * i + 1]));
    if (i == length) return 0x80;
    const std::size_t padded = (length + 9 + 63) / 64 * 64;
    if (i >= padded - 8) {
      const std::uint64_t bits = static_cast<std::uint64_t>(length) * 8;
      return static_cast<std::uint8_t>(bits >> (8 * (padded - 1 - i)));
    }
    return 0;
  };
  std::array<std::uint32_t, 8> h = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
                                    0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
  const std::size_t blocks = (length + 9 + 63) / 64;
  for (std::size_t block = 0; block < blocks; ++block) {
    std::array<std::uint32_t, 64> w{};
    for (std::size_t t = 0; t < 16; ++t) {
      const std::size_t at = block * 64 + t * 4;
      w[t] = static_cast<std::uint32_t>(byteAt(at)) << 24 | static_cast<std::uint32_t>(byteAt(at + 1)) << 16 |
             static_cast<std::uint32_t>(byteAt(at + 2)) << 8 | static_cast<std::uint32_t>(byteAt(at + 3));
    }
    for (std::size_t t = 16; t < 64; ++t) {
      const std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
      const std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
      w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }
    std::array<std::uint32_t, 8> v = h;
    for (std::size_t t = 0; t < 64; ++t) {
      const std::uint32_t s1 = rotr(v[4], 6) ^ rotr(v[4], 11) ^ rotr(v[4], 25);
      const std::uint32_t choose = (v[4] & v[5]) ^ (~v[4] & v[6]);
      const std::uint32_t t1 = v[7] + s1 + choose + kRound[t] + w[t];
      const std::uint32_t s0 = rotr(v[0], 2) ^ rotr(v[0], 13) ^ rotr(v[0], 22);
      const std::uint32_t majority = (v[0] & v[1]) ^ (v[0] & v[2]) ^ (v[1] & v[2]);
      const std::uint32_t t2 = s0 + majority;
      v = {t1 + t2, v[0], v[1], v[2], v[3] + t1, v[4], v[5], v[6]};
    }
    for (std::size_t i = 0; i < 8; ++i) h[i] += v[i];
  }
  constexpr std::string_view digits = "0123456789abcdef";
  std::array<char, 64> out{};
  for (std::size_t i = 0; i < 8; ++i) {
    for (std::size_t nibble = 0; nibble < 8; ++nibble) out[i * 8 + nibble] = digits[(h[i] >> (28 - 4 * nibble)) & 0xf];
  }
  return out;
}

// True when `hex` spells exactly the pinned tail: 807 bytes whose SHA-256 is
// the pinned one.
constexpr bool isPinnedHodlockerTail(std::string_view hex) {
  if (hex.size() != 2 * kHodlockerTailSize) return false;
  const std::array<char, 64> digest = sha256OfHexText(hex);
  return std::string_view(digest.data(), digest.size()) == kHodlockerTailSha256;
}

}  // namespace qm::wallet
