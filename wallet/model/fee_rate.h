#pragma once

// `FeeRate`: a miner fee of `satoshis` for every `bytes` bytes of transaction.

#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <string>

#include "platform/value/bigint.h"

namespace qm::wallet {

struct FeeRate {
  std::int64_t satoshis = 0;
  std::int64_t bytes = 0;

  // The fee of a transaction of `size` bytes: size * satoshis / bytes rounded
  // up; 0 when `bytes` is below 1.
  BigInt feeFor(std::int64_t size) const;

  bool operator==(const FeeRate&) const = default;
  std::size_t hashCode() const;
  // "<satoshis> sat/<bytes> bytes".
  std::string toString() const;
};

std::ostream& operator<<(std::ostream& os, const FeeRate& rate);

}  // namespace qm::wallet

template <>
struct std::hash<qm::wallet::FeeRate> {
  std::size_t operator()(const qm::wallet::FeeRate& r) const { return r.hashCode(); }
};
