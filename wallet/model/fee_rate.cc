/*
 * Computes a fee from a rate and gives the rate its hash and text forms.
 */
#include "wallet/model/fee_rate.h"

#include <functional>
#include <ostream>

namespace qm::wallet {

BigInt FeeRate::feeFor(std::int64_t size) const {
  // The guard keeps zero out of the division. Adding bytes - 1 rounds up: 226 bytes at 50 sat/1000
  // bytes give (11300 + 999) / 1000 = 12.
  if (bytes < 1) return BigInt();
  // In arbitrary precision: size * satoshis may pass 64 bits.
  return (BigInt(size) * satoshis + (bytes - 1)) / bytes;
}

std::size_t FeeRate::hashCode() const {
  return std::hash<std::int64_t>{}(satoshis) * 31 + std::hash<std::int64_t>{}(bytes);
}

std::string FeeRate::toString() const {
  return std::to_string(satoshis) + " sat/" + std::to_string(bytes) + " bytes";
}

std::ostream& operator<<(std::ostream& os, const FeeRate& rate) { return os << rate.toString(); }

}  // namespace qm::wallet
