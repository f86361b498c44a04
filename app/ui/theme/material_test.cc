/*
 * Checks the colour conversions and the tonal-spot scheme against stored reference vectors, then
 * checks the welcome theme against that scheme. The vectors come as JSON text from
 * materialVectors(); vectors() parses them once, and the tests read its sections by name. Colours
 * in the vectors are hexadecimal text, which argbOf turns into integers before comparing. The
 * vector tests count what they visit and compare the count with the section's size, so a loop that
 * ends early is noticed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string_view>

#include "app/ui/theme/material_color.h"
#include "app/ui/theme/material_scheme.h"
#include "app/ui/theme/welcome_theme.h"
#include "platform/value/json.h"

namespace qm::ui::testing {
std::string_view materialVectors();
}

namespace qm::ui {
namespace {

// Reads the text in base 16, so "FF0A0E1A" gives 0xFF0A0E1A. std::stoul throws when the text does
// not start with a number, which fails the test that asked.
std::uint32_t argbOf(const Value& text) { return static_cast<std::uint32_t>(std::stoul(text.asText(), nullptr, 16)); }

// The parsed document is a function-local static, so the references and lists the tests take from
// it stay valid while they loop.
const Value& vectors() {
  static const Value v = jsonDecode(testing::materialVectors());
  return v;
}

TEST(MaterialColor, HctOfAThousandColours) {
  std::size_t rows = 0;
  for (const Value& row : vectors()["hct"].asList()) {
    const std::uint32_t argb = argbOf(row.at(0));
    const material::Hct hct = material::Hct::fromInt(argb);
    // The vectors hold nine decimals.
    EXPECT_NEAR(hct.hue(), row.at(1).asNumber(), 1e-8) << row.at(0).asText();
    EXPECT_NEAR(hct.chroma(), row.at(2).asNumber(), 1e-8) << row.at(0).asText();
    EXPECT_NEAR(hct.tone(), row.at(3).asNumber(), 1e-8) << row.at(0).asText();
    ++rows;
  }
  EXPECT_EQ(rows, vectors()["hct"].size()) << "no row skipped";
  // An empty section would satisfy the equality above, so at least one row is demanded as well.
  EXPECT_GT(rows, 0u);
}

TEST(MaterialColor, SolvedColoursOfAThousandTriples) {
  std::size_t rows = 0;
  for (const Value& row : vectors()["solved"].asList()) {
    const double hue = row.at(0).asNumber();
    const double chroma = row.at(1).asNumber();
    const double tone = row.at(2).asNumber();
    // The result is a packed integer colour, so it must match exactly; a tolerance would have no
    // meaning across channels.
    EXPECT_EQ(material::solveToInt(hue, chroma, tone), argbOf(row.at(3)))
        << "HCT(" << hue << ", " << chroma << ", " << tone << ")";
    ++rows;
  }
  EXPECT_EQ(rows, vectors()["solved"].size());
  EXPECT_GT(rows, 0u);
}

TEST(MaterialScheme, EveryRoleOfElevenSeedsDarkAndLight) {
  std::size_t checked = 0;
  std::size_t schemes = 0;
  for (const Value& entry : vectors()["schemes"].asList()) {
    const std::uint32_t seed = argbOf(entry["seed"]);
    const bool dark = entry["dark"].asBool();
    const material::TonalSpotScheme scheme(seed, dark, 0.0);
    for (const auto& [name, colour] : entry["colors"].asMap()) {
      const auto role = material::schemeRoleByName(name);
      // ASSERT, not EXPECT: it leaves the test before an empty optional is dereferenced on the
      // next line.
      ASSERT_TRUE(role.has_value()) << name;
      EXPECT_EQ(Color(scheme.color(*role)).hex(), Color(argbOf(colour)).hex())
          << entry["seed"].asText() << (dark ? " dark " : " light ") << name;
      ++checked;
    }
    ++schemes;
  }
  EXPECT_EQ(schemes, vectors()["schemes"].size());
  // With 55 roles, two schemes must give 110 checks; a scheme that lacks a colour makes the
  // product differ.
  EXPECT_EQ(checked, schemes * vectors()["roles"].size()) << "every role of every scheme";
  // Ties the enum to the vectors: a role added to SchemeRole without new vectors fails here.
  EXPECT_EQ(vectors()["roles"].size(), static_cast<std::size_t>(material::kSchemeRoleCount));
}

TEST(WelcomeTheme, TheSeedsDarkSchemeWithItsOwnSurface) {
  const auto theme = welcomeTheme();
  const material::TonalSpotScheme scheme(kWelcomeSeed, true, 0.0);
  using material::SchemeRole;
  EXPECT_TRUE(theme->isDark());
  EXPECT_EQ(theme->colors.primary, Color(scheme.color(SchemeRole::primary)));
  EXPECT_EQ(theme->colors.onSurface, Color(scheme.color(SchemeRole::onSurface)));
  // The same role under two spellings: onInverseSurface in the theme, inverseOnSurface in the
  // scheme.
  EXPECT_EQ(theme->colors.onInverseSurface, Color(scheme.color(SchemeRole::inverseOnSurface)));
  EXPECT_EQ(theme->colors.surfaceContainerHigh, Color(scheme.color(SchemeRole::surfaceContainerHigh)));
  // Surface and window background are expected to be this fixed colour, unlike the roles above,
  // which follow the seed.
  EXPECT_EQ(theme->colors.surface, Color(0xFF0A0E1A));
  EXPECT_EQ(theme->windowBackground, Color(0xFF0A0E1A));
  EXPECT_EQ(theme->fontFamily, "Inter");
  EXPECT_EQ(theme->fontFallbacks, (std::vector<std::string>{"NotoSansArabic", "NotoSansThai", "NotoSansDevanagari"}));
  EXPECT_EQ(theme->text[TextRole::bodyMedium].family, "Inter");
  EXPECT_TRUE(theme->useMaterial3);
  // Compares shared pointers, so the second call must return the very same object, not an equal
  // copy.
  EXPECT_EQ(welcomeTheme(), theme);
}

}  // namespace
}  // namespace qm::ui
