/*
 * Checks what QM_ENUM generates. Static assertions cover names and lookups at compile time, so a
 * mismatch there stops the build before a test can run; two run-time tests cover text forms,
 * order, indexes and names that match only nearly.
 */
#include "wallet/model/enum.h"

#include <gtest/gtest.h>

#include <sstream>

namespace qm::wallet {
namespace {

QM_ENUM(Colour, red, greenBlue,
        blue)  // names spread over lines are trimmed

QM_ENUM(Single, only)

QM_ENUM(Keyword, signed_, plain)

static_assert(Enumeration<Colour>);
static_assert(!Enumeration<int>);
static_assert(kEnumCount<Colour> == 3);
static_assert(enumName(Colour::greenBlue) == "greenBlue");
static_assert(enumName(Colour::blue) == "blue");
static_assert(enumByName<Colour>("blue") == Colour::blue);
static_assert(enumTypeName<Colour>() == "Colour");
// signed is a C++ keyword, so the enumerator needs its underscore; the name goes without it in
// both directions, and "signed_" finds nothing.
static_assert(enumName(Keyword::signed_) == "signed");
static_assert(enumByName<Keyword>("signed") == Keyword::signed_);
static_assert(!enumByName<Keyword>("signed_"));

TEST(Enum, NamesTextFormsAndOrder) {
  EXPECT_EQ(enumText(Colour::red), "Colour.red");
  EXPECT_EQ(enumText(Colour::greenBlue), "Colour.greenBlue");
  EXPECT_EQ(enumText(Single::only), "Single.only");
  EXPECT_EQ(enumText(Keyword::signed_), "Keyword.signed");
  std::ostringstream os;
  os << Colour::blue << " " << Single::only;
  EXPECT_EQ(os.str(), "Colour.blue Single.only");

  auto values = enumValues<Colour>();
  ASSERT_EQ(values.size(), 3u);
  EXPECT_EQ(values[0], Colour::red);
  EXPECT_EQ(values[2], Colour::blue);
  EXPECT_EQ(enumIndex(Colour::blue), 2u);
  EXPECT_EQ(enumFromIndex<Colour>(1), Colour::greenBlue);
  // Colour has indexes 0 to 2, so 3, equal to the count, is the first one refused.
  EXPECT_EQ(enumFromIndex<Colour>(3), std::nullopt);
}

TEST(Enum, LookupIsExactWithTheReadersFallback) {
  struct Case {
    const char* name;
    std::optional<Colour> found;
  };
  const Case cases[] = {
      {"red", Colour::red},      {"greenBlue", Colour::greenBlue}, {"Red", std::nullopt},
      {"RED", std::nullopt},     {"", std::nullopt},               {" red", std::nullopt},
      {"red ", std::nullopt},    {"Colour.red", std::nullopt},     {"greenblue", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(enumByName<Colour>(c.name), c.found) << c.name;
    // With a second argument the lookup gives that value where the other form gives none: "Red"
    // becomes Colour::blue.
    EXPECT_EQ(enumByName(c.name, Colour::blue), c.found.value_or(Colour::blue)) << c.name;
  }
  // An absent text counts as an unknown name.
  EXPECT_EQ(enumByName<Colour>(std::optional<std::string>()), std::nullopt);
  EXPECT_EQ(enumByName(std::optional<std::string>(), Colour::blue), Colour::blue);
  EXPECT_EQ(enumByName(std::optional<std::string>("red"), Colour::blue), Colour::red);
}

}  // namespace
}  // namespace qm::wallet
