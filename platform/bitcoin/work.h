#pragma once

// Proof of work: compact targets ("bits"), the work a target stands for, and
// the check of a block hash against its target. 256-bit arithmetic from
// Boost.Multiprecision; include this header only where the numbers are needed.

#include <boost/multiprecision/cpp_int.hpp>
#include <cstdint>

#include "platform/bitcoin/bytes.h"

namespace qm::bsv {

using Uint256 = boost::multiprecision::uint256_t;

struct CompactTarget {
  Uint256 target;
  bool negative = false;  // the sign bit is set on a non-zero mantissa
  bool overflow = false;  // the value does not fit 256 bits
};

// Expands compact bits: the top byte is a byte count, the low 23 bits the
// mantissa, bit 23 a sign.
CompactTarget targetFromBits(std::uint32_t bits);
// The compact form of a target (shortest, never negative).
std::uint32_t bitsFromTarget(const Uint256& target);

// The expected number of hashes to find a block at this target:
// 2^256 / (target + 1). Zero for a negative, overflowing or zero target.
Uint256 workFromBits(std::uint32_t bits);

// A hash (internal order) read as the little-endian 256-bit number that the
// target is compared with.
Uint256 hashToNumber(const Hash256& internal);
// Whether the hash meets the target of `bits` (a target that is negative,
// overflows or is zero is never met).
bool meetsTarget(const Hash256& internal, std::uint32_t bits);

}  // namespace qm::bsv
