/*
 * Checks that a Clearable member can tell an argument left out from one given as none. Each table
 * row fills Changes with designated initializers, the way callers of copyWith do, and apply runs
 * orKeep on it against the current text "old"; given and clears are then compared with the same
 * row.
 */
#include "wallet/model/clearable.h"

#include <gtest/gtest.h>

#include <string>

namespace qm::wallet {
namespace {

struct Changes {
  std::optional<int> plain = {};
  Clearable<std::string> text = {};
};

std::optional<std::string> apply(const Changes& c, std::optional<std::string> current) {
  return c.text.orKeep(current);
}

TEST(Clearable, TellsNotGivenFromGivenAsNone) {
  const std::optional<std::string> current = "old";
  struct Case {
    const char* name;
    Changes changes;
    std::optional<std::string> expected;
    bool given;
  };
  const Case cases[] = {
      {"left out", {.plain = 1}, "old", false},
      {"empty braces", {.text = {}}, "old", false},
      {"given as none", {.text = std::nullopt}, std::nullopt, true},
      {"given text", {.text = "new"}, "new", true},
      {"given std::string", {.text = std::string("new")}, "new", true},
      {"given an empty optional", {.text = std::optional<std::string>()}, std::nullopt, true},
      {"given a full optional", {.text = std::optional<std::string>("x")}, "x", true},
      {"given empty text", {.text = ""}, "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(apply(c.changes, current), c.expected) << c.name;
    EXPECT_EQ(c.changes.text.given(), c.given) << c.name;
    // Empty text is a value: the row given "" has given true but clears false, since only none
    // clears.
    EXPECT_EQ(c.changes.text.clears(), c.given && !c.expected) << c.name;
  }
  // With no current value, not given stays none.
  EXPECT_EQ(Clearable<std::string>().orKeep(std::nullopt), std::nullopt);
}

}  // namespace
}  // namespace qm::wallet
