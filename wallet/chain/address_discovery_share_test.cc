#include "wallet/chain/address_discovery_share.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace qm::wallet {
namespace {

// The reports a discovery makes (AddressDiscoveryService): chain by chain,
// after every lookup the next index and the used addresses found on the
// chain, until `gap` unused addresses in a row; `used` holds the used
// indices of each chain.
std::vector<std::pair<std::int64_t, std::int64_t>> reportsOf(std::int64_t gap,
                                                             const std::vector<std::set<std::int64_t>>& used) {
  std::vector<std::pair<std::int64_t, std::int64_t>> reports;
  for (const std::set<std::int64_t>& chain : used) {
    std::int64_t index = 0;
    std::int64_t run = 0;
    std::int64_t found = 0;
    while (run < gap) {
      if (chain.contains(index)) {
        ++found;
        run = 0;
      } else {
        ++run;
      }
      ++index;
      reports.emplace_back(index, found);
    }
  }
  return reports;
}

// The share rises with every lookup of every chain and never goes back; it
// stays short of the whole until the discovery's end; the used addresses
// are counted over every chain.
TEST(AddressDiscoveryShareTest, RisesWithEveryLookupOfEveryChain) {
  struct Case {
    const char* name;
    std::int64_t gap;
    std::vector<std::set<std::int64_t>> used;
  };
  const Case cases[] = {
      {"no use anywhere", 3, {{}, {}, {}}},
      {"the default gap, no use", 20, {{}, {}, {}}},
      {"use on the receive chain", 3, {{0, 1, 4}, {}, {}}},
      {"use on the change chain only", 3, {{}, {2}, {}}},
      {"use at the last lookup of the delegated chain's run", 3, {{}, {}, {2}}},
      {"use on every chain", 2, {{0}, {1}, {0, 2}}},
      {"a gap of one", 1, {{0}, {}, {}}},
  };
  for (const Case& c : cases) {
    const auto reports = reportsOf(c.gap, c.used);
    AddressDiscoveryShare share(c.gap);
    double before = 0;
    std::size_t ran = 0;
    std::int64_t chainStarts = 0;
    for (const auto& [next, found] : reports) {
      if (next == 1) ++chainStarts;
      const double now = share.lookedUp(next, found);
      EXPECT_GT(now, before) << c.name << ": lookup " << ran + 1;
      EXPECT_LT(now, 1.0) << c.name << ": lookup " << ran + 1;
      before = now;
      ++ran;
    }
    EXPECT_EQ(ran, reports.size()) << c.name << ": every report taken";
    EXPECT_EQ(chainStarts, 3) << c.name;
    EXPECT_EQ(share.lookups(), static_cast<std::int64_t>(reports.size())) << c.name;
    std::int64_t usedEverywhere = 0;
    for (const auto& chain : c.used) usedEverywhere += static_cast<std::int64_t>(chain.size());
    EXPECT_EQ(share.usedFound(), usedEverywhere) << c.name;
  }
}

// Without use every lookup counts alike: k of 3 × gap lookups, with the
// discovery's end as one more step, whichever chain the lookup is on.
TEST(AddressDiscoveryShareTest, WithoutUseEachLookupCountsAlike) {
  const std::int64_t gap = 4;
  const auto reports = reportsOf(gap, {{}, {}, {}});
  ASSERT_EQ(reports.size(), 12u);
  AddressDiscoveryShare share(gap);
  std::int64_t k = 0;
  for (const auto& [next, found] : reports) {
    ++k;
    EXPECT_NEAR(share.lookedUp(next, found), static_cast<double>(k) / 13.0, 1e-12) << "lookup " << k;
  }
  EXPECT_EQ(k, 12);
}

}  // namespace
}  // namespace qm::wallet
