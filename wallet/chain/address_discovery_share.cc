/*
 * Turns a stream of lookup reports into a rising fraction, taking an index that does not advance
 * as the start of the next chain.
 */
#include "wallet/chain/address_discovery_share.h"

#include <algorithm>

namespace qm::wallet {

AddressDiscoveryShare::AddressDiscoveryShare(std::int64_t gapLimit) : gapLimit_(std::max<std::int64_t>(gapLimit, 1)) {}

double AddressDiscoveryShare::lookedUp(std::int64_t nextIndex, std::int64_t usedOnChain) {
  if (lookups_ > 0 && nextIndex <= nextIndex_) {
    // The index starts again: the next chain's first lookup.
    chain_ = std::min(chain_ + 1, kChains - 1);
    usedBefore_ += usedOnChain_;
    usedOnChain_ = 0;
    unusedRun_ = 0;
  }
  const std::int64_t onThisChain = std::max<std::int64_t>(gapLimit_ - unusedRun_, 1);
  // With a gap of 20 and no use, the first lookup has 60 left, so the share becomes 1/61.
  const std::int64_t left = onThisChain + gapLimit_ * (kChains - 1 - chain_);
  share_ += (1 - share_) / static_cast<double>(left + 1);
  share_ = std::clamp(share_, 0.0, 1.0);
  // Compares with the previous count, so it must run before usedOnChain_ is overwritten.
  unusedRun_ = usedOnChain > usedOnChain_ ? 0 : unusedRun_ + 1;
  usedOnChain_ = usedOnChain;
  nextIndex_ = nextIndex;
  ++lookups_;
  return share_;
}

}  // namespace qm::wallet
