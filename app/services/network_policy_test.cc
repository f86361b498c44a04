/*
 * Checks offering and fallback on hand-made policies, then compares the build's own policy with
 * the setting handed to the test.
 */
#include "app/services/network_policy.h"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>

namespace qm::app {
namespace {

TEST(NetworkPolicy, OfferedNetworksAndResolve) {
  struct Case {
    const char* name;
    std::set<std::string> offered;
    std::optional<std::string> asked;
    std::string resolved;
  };
  // "mainnet" is no alias here: it reaches "main" as any unknown name does.
  const Case cases[] = {
      {"main alone, test asked", {"main"}, "test", "main"},
      {"main alone, regtest asked", {"main"}, "regtest", "main"},
      {"main alone, main asked", {"main"}, "main", "main"},
      {"main alone, none asked", {"main"}, std::nullopt, "main"},
      {"every network, test asked", {"main", "test", "regtest"}, "test", "test"},
      {"every network, regtest asked", {"main", "test", "regtest"}, "regtest", "regtest"},
      {"every network, an unknown name", {"main", "test", "regtest"}, "mainnet", "main"},
      {"every network, none asked", {"main", "test", "regtest"}, std::nullopt, "main"},
      {"main is always offered", {"test"}, "main", "main"},
  };
  for (const Case& c : cases) {
    const NetworkPolicy policy(c.offered);
    // Stays empty for the "none asked" rows; otherwise it views the string inside the case, which
    // outlives the call.
    std::optional<std::string_view> asked;
    if (c.asked) asked = *c.asked;
    EXPECT_EQ(policy.resolve(asked), c.resolved) << c.name;
  }
  EXPECT_EQ(NetworkPolicy({"main"}).availableNetworks(), (std::set<std::string>{"main"}));
  EXPECT_FALSE(NetworkPolicy({"main"}).canChooseNetwork());
  EXPECT_TRUE(NetworkPolicy({"main", "regtest"}).canChooseNetwork());
}

// Pieces are taken as they stand, with no trimming and no "main" added, so the setting must name
// "main" and hold no blanks: "main,test" matches, "main, test" would expect " test".
TEST(NetworkPolicy, TheBuildOffersItsSetting) {
  std::set<std::string> expected;
  std::string rest = QM_OFFERED_NETWORKS_OF_BUILD;
  while (!rest.empty()) {
    std::size_t comma = rest.find(',');
    expected.insert(rest.substr(0, comma));
    // Without the npos test, npos + 1 would wrap to 0 and the loop would never end.
    rest = comma == std::string::npos ? "" : rest.substr(comma + 1);
  }
  EXPECT_EQ(NetworkPolicy::build().availableNetworks(), expected) << QM_OFFERED_NETWORKS_OF_BUILD;
  EXPECT_EQ(NetworkPolicy::build().canChooseNetwork(), expected.size() > 1);
}

}  // namespace
}  // namespace qm::app
