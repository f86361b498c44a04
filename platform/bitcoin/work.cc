#include "platform/bitcoin/work.h"

namespace qm::bsv {

CompactTarget targetFromBits(std::uint32_t bits) {
  CompactTarget t;
  const std::uint32_t size = bits >> 24;
  std::uint32_t word = bits & 0x007FFFFF;
  if (size <= 3) {
    word >>= 8 * (3 - size);
    t.target = word;
  } else {
    const std::uint32_t shift = 8 * (size - 3);
    // A shift past 255 bits loses everything; the overflow flag says so.
    t.target = shift < 256 ? Uint256(word) << shift : Uint256(0);
  }
  t.negative = word != 0 && (bits & 0x00800000) != 0;
  t.overflow = word != 0 && (size > 34 || (word > 0xFF && size > 33) || (word > 0xFFFF && size > 32));
  return t;
}

std::uint32_t bitsFromTarget(const Uint256& target) {
  std::uint32_t size = target == 0 ? 0 : static_cast<std::uint32_t>((boost::multiprecision::msb(target) + 8) / 8);
  std::uint32_t compact;
  if (size <= 3) {
    compact = static_cast<std::uint32_t>(target) << (8 * (3 - size));
  } else {
    compact = static_cast<std::uint32_t>(target >> (8 * (size - 3)));
  }
  if (compact & 0x00800000) {
    compact >>= 8;
    ++size;
  }
  return compact | (size << 24);
}

Uint256 workFromBits(std::uint32_t bits) {
  const CompactTarget t = targetFromBits(bits);
  if (t.negative || t.overflow || t.target == 0) return 0;
  // 2^256 / (target + 1) without a 257-bit number: (~target / (target + 1)) + 1.
  return (~t.target / (t.target + 1)) + 1;
}

Uint256 hashToNumber(const Hash256& internal) {
  // One import of the 32 bytes, least significant first: a shift and an or
  // per byte made this the costliest step of checking a header.
  Uint256 n;
  boost::multiprecision::import_bits(n, internal.begin(), internal.end(), 8, /*msv_first=*/false);
  return n;
}

bool meetsTarget(const Hash256& internal, std::uint32_t bits) {
  const CompactTarget t = targetFromBits(bits);
  if (t.negative || t.overflow || t.target == 0) return false;
  return hashToNumber(internal) <= t.target;
}

}  // namespace qm::bsv
