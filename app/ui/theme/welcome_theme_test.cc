/*
 * Checks the welcome colours against reference vectors, then the theme built on them. The first
 * test looks up the dark vector entry for the welcome seed and compares it role by role with the
 * computed scheme. The second takes that scheme as its baseline, so it tests a few carried-over
 * colours and the values the theme sets itself.
 */
#include "app/ui/theme/welcome_theme.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>

#include "platform/log/errors.h"
#include "platform/value/json.h"

namespace qm::ui::testing {
// Declared by hand, not through a header, so the signature must match the definition this test
// links with.
std::string_view embeddedVectorFile(std::string_view name);
}

namespace qm::ui {
namespace {

// Reads the text as hexadecimal with alpha first: "FF3B67E8" gives 0xFF3B67E8, while "3B67E8"
// would give 0x003B67E8 and not match the seed. Text that doesn't start as a number makes stoul
// throw.
std::uint32_t argbOf(const Value& text) { return static_cast<std::uint32_t>(std::stoul(text.asText(), nullptr, 16)); }

// The reference package's dark scheme of the welcome seed.
const ValueMap& referenceWelcomeScheme() {
  // Static because the function returns a reference into this value; it is also parsed only once.
  static const Value vectors = jsonDecode(testing::embeddedVectorFile("material_vectors.json"));
  for (const Value& entry : vectors["schemes"].asList()) {
    if (argbOf(entry["seed"]) == kWelcomeSeed && entry["dark"].asBool()) return entry["colors"].asMap();
  }
  // There is no map to refer to here, so a missing entry fails the test by exception.
  throw StateError("the vectors hold no dark scheme of the welcome seed");
}

TEST(WelcomeTheme, EveryRoleIsTheReferenceSchemes) {
  const ColorScheme scheme = welcomeScheme();
  // Keys are the vectors' names, which can differ from the field's: inverseOnSurface is read from
  // onInverseSurface. A role is compared only if it is listed here.
  const std::map<std::string, Color> roles = {
      {"primary", scheme.primary},
      {"onPrimary", scheme.onPrimary},
      {"primaryContainer", scheme.primaryContainer},
      {"onPrimaryContainer", scheme.onPrimaryContainer},
      {"secondary", scheme.secondary},
      {"onSecondary", scheme.onSecondary},
      {"secondaryContainer", scheme.secondaryContainer},
      {"onSecondaryContainer", scheme.onSecondaryContainer},
      {"tertiary", scheme.tertiary},
      {"onTertiary", scheme.onTertiary},
      {"tertiaryContainer", scheme.tertiaryContainer},
      {"onTertiaryContainer", scheme.onTertiaryContainer},
      {"error", scheme.error},
      {"onError", scheme.onError},
      {"errorContainer", scheme.errorContainer},
      {"onErrorContainer", scheme.onErrorContainer},
      {"background", scheme.background},
      {"onBackground", scheme.onBackground},
      {"surface", scheme.surface},
      {"onSurface", scheme.onSurface},
      {"surfaceVariant", scheme.surfaceVariant},
      {"onSurfaceVariant", scheme.onSurfaceVariant},
      {"outline", scheme.outline},
      {"outlineVariant", scheme.outlineVariant},
      {"shadow", scheme.shadow},
      {"scrim", scheme.scrim},
      {"inverseSurface", scheme.inverseSurface},
      {"inverseOnSurface", scheme.onInverseSurface},
      {"inversePrimary", scheme.inversePrimary},
      {"surfaceDim", scheme.surfaceDim},
      {"surfaceBright", scheme.surfaceBright},
      {"surfaceContainerLowest", scheme.surfaceContainerLowest},
      {"surfaceContainerLow", scheme.surfaceContainerLow},
      {"surfaceContainer", scheme.surfaceContainer},
      {"surfaceContainerHigh", scheme.surfaceContainerHigh},
      {"surfaceContainerHighest", scheme.surfaceContainerHighest},
  };
  const ValueMap& reference = referenceWelcomeScheme();
  for (const auto& [name, colour] : roles) {
    const Value* found = reference.find(name);
    // Must stop the test, since the next line dereferences the pointer.
    ASSERT_NE(found, nullptr) << name;
    EXPECT_EQ(colour.hex(), Color(argbOf(*found)).hex()) << name;
  }
  EXPECT_TRUE(scheme.brightness == Brightness::dark);
}

TEST(WelcomeTheme, TheSchemeWithItsOwnSurface) {
  const auto theme = welcomeTheme();
  const ColorScheme scheme = welcomeScheme();
  EXPECT_TRUE(theme->isDark());
  EXPECT_EQ(theme->colors.primary, scheme.primary);
  EXPECT_EQ(theme->colors.onSurface, scheme.onSurface);
  EXPECT_EQ(theme->colors.surfaceContainerHigh, scheme.surfaceContainerHigh);
  // The literal is spelled out, so a changed kWelcomeSurface shows up here.
  EXPECT_EQ(theme->colors.surface, Color(0xFF0A0E1A));
  EXPECT_EQ(theme->windowBackground, Color(0xFF0A0E1A));
  EXPECT_EQ(theme->fontFamily, "Inter");
  // Vector equality also fixes the order of the fallbacks.
  EXPECT_EQ(theme->fontFallbacks, (std::vector<std::string>{"NotoSansArabic", "NotoSansThai", "NotoSansDevanagari"}));
  EXPECT_EQ(theme->text[TextRole::bodyMedium].family, "Inter");
  EXPECT_TRUE(theme->useMaterial3);
  // Compares the pointers, not the contents: a second call must return the same object.
  EXPECT_EQ(welcomeTheme(), theme);
}

}  // namespace
}  // namespace qm::ui
