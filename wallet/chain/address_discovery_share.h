#pragma once

// `AddressDiscoveryShare`: how much of an address discovery is done, read
// from the progress the discovery reports (AddressDiscoveryService: after
// every lookup, the next index of the chain being scanned and the used
// addresses found on that chain so far; the index starts again at 1 on the
// next chain).
//
// The discovery walks three chains, each until `gapLimit` unused addresses
// in a row. Before a lookup, at least (gapLimit − the chain's current run of
// unused addresses) lookups are left on its chain, and gapLimit on each
// chain after it; one more step, the discovery's end, follows them. Each
// lookup takes its part of what is left: share += (1 − share) ÷ (left + 1).
// So the share rises with every lookup of every chain, never goes back and
// never reaches 1 before the discovery ends; a used address found only
// makes the lookups after it count for less. For a wallet without use it
// reads k ÷ (3 × gapLimit + 1) after k lookups.

#include <cstdint>

namespace qm::wallet {

class AddressDiscoveryShare {
 public:
  static constexpr int kChains = 3;

  explicit AddressDiscoveryShare(std::int64_t gapLimit);

  // Takes the report of one lookup; answers the share done (0 to 1).
  double lookedUp(std::int64_t nextIndex, std::int64_t usedOnChain);

  double share() const { return share_; }
  std::int64_t lookups() const { return lookups_; }
  // The used addresses found so far, on every chain.
  std::int64_t usedFound() const { return usedBefore_ + usedOnChain_; }

 private:
  std::int64_t gapLimit_;
  int chain_ = 0;
  std::int64_t nextIndex_ = 0;
  std::int64_t usedOnChain_ = 0;
  std::int64_t usedBefore_ = 0;
  // Unused addresses in a row on the current chain.
  std::int64_t unusedRun_ = 0;
  std::int64_t lookups_ = 0;
  double share_ = 0;
};

}  // namespace qm::wallet
