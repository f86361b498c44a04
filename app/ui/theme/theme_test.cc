/*
 * Checks colour arithmetic, the filling of open scheme roles and the built-in themes. The
 * arithmetic and completeScheme are tested on small hand-made inputs, while the built-in themes
 * are compared with a table of expected colours and then with single cells that break its pattern.
 * The last test computes contrast from relativeLuminance, so it judges whether the error colours
 * are readable and not which exact values they have.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/color.h"
#include "app/ui/theme/theme.h"

namespace qm::ui {
namespace {

TEST(Color, OpacityMixAndCompositing) {
  EXPECT_EQ(Color(0xFF4A7BFF).withOpacity(0.15), Color(0x264A7BFF));  // round(38.25)
  // The opacity replaces the alpha and is not multiplied with it. That is why the next line can
  // turn alpha 80 into FF: 2 is clamped to 1 and the old 80 plays no part.
  EXPECT_EQ(Color(0xFF6B7A97).withOpacity(0.5), Color(0x806B7A97));   // round(127.5)
  EXPECT_EQ(Color(0x806B7A97).withOpacity(2), Color(0xFF6B7A97));
  // The midpoint of 0 and 255 is 127.5, which rounds up to 0x80. At 0 and 1 the two ends must come
  // back exactly.
  EXPECT_EQ(lerpColor(Color(0xFF000000), Color(0xFFFFFFFF), 0.5), Color(0xFF808080));
  EXPECT_EQ(lerpColor(Color(0xFF102030), Color(0xFF405060), 0), Color(0xFF102030));
  EXPECT_EQ(lerpColor(Color(0xFF102030), Color(0xFF405060), 1), Color(0xFF405060));
  // Source-over: half white over black is mid grey, and stays opaque.
  EXPECT_EQ(alphaBlend(Color(0x80FFFFFF), Color(0xFF000000)), Color(0xFF808080));
  // The two extremes: a source with zero alpha leaves the lower colour as it was, and an opaque
  // source hides it.
  EXPECT_EQ(alphaBlend(Color(0x00FFFFFF), Color(0xFF123456)), Color(0xFF123456));
  EXPECT_EQ(alphaBlend(Color(0xFF123456), Color(0xFFFFFFFF)), Color(0xFF123456));
  // Over a translucent colour the result is translucent.
  EXPECT_EQ(alphaBlend(Color(0x80FF0000), Color(0x800000FF)).alpha(), 0xC0);
  // Alpha comes first and each channel keeps its leading zero.
  EXPECT_EQ(Color(0x0A0B0C0D).hex(), "#0A0B0C0D");
}

TEST(ColorScheme, OpenRolesFollowOneRule) {
  // The six roles given here get six different values, so an open role filled from the wrong
  // source shows up as a wrong number.
  PartialColorScheme p;
  p.brightness = Brightness::light;
  p.primary = Color(0xFF000001);
  p.onPrimary = Color(0xFF000002);
  p.error = Color(0xFF000003);
  p.onError = Color(0xFF000004);
  p.surface = Color(0xFF000005);
  p.onSurface = Color(0xFF000006);
  const ColorScheme s = completeScheme(p);
  EXPECT_EQ(s.surfaceVariant, p.surface);
  EXPECT_EQ(s.onSurfaceVariant, p.onSurface);
  // Both outlines fall back to the content colour and not to surface, on which they would vanish.
  EXPECT_EQ(s.outline, p.onSurface);
  EXPECT_EQ(s.outlineVariant, p.onSurface);
  EXPECT_EQ(s.errorContainer, p.error);
  EXPECT_EQ(s.onErrorContainer, p.onError);
  // The inverse pair is the surface pair swapped.
  EXPECT_EQ(s.inverseSurface, p.onSurface);
  EXPECT_EQ(s.onInverseSurface, p.surface);
  EXPECT_EQ(s.inversePrimary, p.onPrimary);
  // Shadow and scrim are fixed and don't follow the given roles.
  EXPECT_EQ(s.shadow, kBlack);
  EXPECT_EQ(s.scrim, kBlack);
  for (Color level : {s.surfaceDim, s.surfaceBright, s.surfaceContainerLowest, s.surfaceContainerLow,
                      s.surfaceContainer, s.surfaceContainerHigh, s.surfaceContainerHighest}) {
    EXPECT_EQ(level, p.surface);
  }
  // A role that is given is kept.
  p.outline = Color(0xFF000007);
  EXPECT_EQ(completeScheme(p).outline, Color(0xFF000007));
}

TEST(BuiltInTheme, NamesAndLookUp) {
  struct Case {
    const char* id;
    std::optional<BuiltInTheme> theme;
  };
  // A theme is found by its identifier or by its display name. The match is exact, so a different
  // case or a trailing space finds nothing; "RetroDark" is neither "retroDark" nor "Retro Dark".
  const Case cases[] = {
      {"blueDarkOne", BuiltInTheme::blueDarkOne}, {"retroDark", BuiltInTheme::retroDark},
      {"retroLight", BuiltInTheme::retroLight},   {"light", BuiltInTheme::light},
      {"Blue Dark One", BuiltInTheme::blueDarkOne}, {"Retro Dark", BuiltInTheme::retroDark},
      {"Retro Light", BuiltInTheme::retroLight},  {"Light", BuiltInTheme::light},
      {"RetroDark", std::nullopt},                {"retrodark", std::nullopt},
      {"", std::nullopt},                         {"light ", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(builtInThemeById(c.id), c.theme) << c.id;
  // Pins the number behind the last of the four themes, so inserting a theme before it or
  // reordering them fails here.
  EXPECT_EQ(static_cast<int>(BuiltInTheme::light), 3);
}

TEST(BuiltInTheme, TheTablesValues) {
  struct Case {
    BuiltInTheme theme;
    Brightness brightness;
    Color primary, onSurface, background, window, text, labelLarge, chipSelected;
    // Empty when the theme sets no surfaceVariant of its own; the loop then expects the surface
    // colour, as completeScheme would fill it.
    std::optional<Color> surfaceVariant;
  };
  const Case cases[] = {
      {BuiltInTheme::light, Brightness::light, Color(0xFF2F4F4F), Color(0xFF2F4F4F), Color(0xFFFAF6ED),
       Color(0xFFFAF6ED), Color(0xFF2F4F4F), Color(0xFFFFFFFF), Color(0xFFD2691E), std::nullopt},
      {BuiltInTheme::retroLight, Brightness::light, Color(0xFF4A3D5C), Color(0xFF4A3D5C), Color(0xFFF5F0E8),
       Color(0xFFF5F0E8), Color(0xFF4A3D5C), Color(0xFFF5F0E8), Color(0xFFA0632A), std::nullopt},
      {BuiltInTheme::retroDark, Brightness::dark, Color(0xFFD4963A), Color(0xFFF5F0E8), Color(0xFF504A57),
       Color(0xFF504A57), Color(0xFFF5F0E8), Color(0xFF504A57), Color(0xFFA0632A), std::nullopt},
      {BuiltInTheme::blueDarkOne, Brightness::dark, Color(0xFF4A7BFF), Color(0xFFE1E8F5), Color(0xFF0A0E1A),
       Color(0xFF0A0E1A), Color(0xFFE1E8F5), Color(0xFFE1E8F5), Color(0xFF4A7BFF), Color(0xFF2C3549)},
  };
  for (const Case& c : cases) {
    const auto theme = builtInThemeData(c.theme);
    const std::string name(builtInThemeName(c.theme));
    EXPECT_EQ(theme->colors.brightness, c.brightness) << name;
    EXPECT_EQ(theme->colors.primary, c.primary) << name;
    EXPECT_EQ(theme->colors.onSurface, c.onSurface) << name;
    EXPECT_EQ(theme->colors.background, c.background) << name;
    EXPECT_EQ(theme->windowBackground, c.window) << name;
    EXPECT_EQ(theme->colors.surfaceVariant, c.surfaceVariant.value_or(theme->colors.surface)) << name;
    // labelLarge has a column of its own because it can differ from the other text: in the light
    // theme it is white while bodySmall is 2F4F4F. In blueDarkOne the two are equal.
    EXPECT_EQ(theme->text[TextRole::labelLarge].color, c.labelLarge) << name;
    EXPECT_EQ(theme->text[TextRole::bodySmall].color, c.text) << name;
    EXPECT_EQ(theme->chip.selected, c.chipSelected) << name;
    EXPECT_EQ(theme->chip.secondarySelected, c.chipSelected) << name;
    EXPECT_TRUE(theme->fontFamily.empty()) << name;
    EXPECT_EQ(theme->fontFallbacks, (std::vector<std::string>{"NotoSansArabic", "NotoSansThai", "NotoSansDevanagari"}))
        << name;
    EXPECT_TRUE(theme->useMaterial3) << name;
    EXPECT_EQ(theme->legacyButton.buttonColor, c.primary) << name;
    EXPECT_EQ(theme->legacyButton.colorScheme.primary, c.primary) << name;
    EXPECT_EQ(theme->legacyButton.minWidth, 88) << name;
    EXPECT_EQ(theme->legacyButton.height, 36) << name;
    // Comparing the pointers compares addresses, so a second theme with equal contents would fail.
    EXPECT_EQ(builtInThemeData(c.theme), theme) << "one shared instance";
  }
  // A few cells that differ from the pattern.
  const auto blue = blueDarkOneTheme();
  // The optionals in this part are dereferenced without a check, so each theme must have the
  // border, shape, side or style that is read here.
  EXPECT_EQ(blue->inputDecoration.focusedBorder->side, (BorderSide{Color(0xFF4A7BFF), 2}));
  EXPECT_EQ(blue->inputDecoration.enabledBorder->side.color, Color(0xB36B7A97));
  EXPECT_EQ(blue->card.margin, (EdgePadding{0, 8}));
  EXPECT_EQ(blue->chip.padding, (EdgePadding{12, 8}));
  EXPECT_EQ(blue->dialog.titleStyle->size, 20);
  EXPECT_EQ(blue->outlinedButton.side->color, Color(0xFF6B7A97));
  EXPECT_EQ(retroDarkTheme()->inputDecoration.labelColor, Color(0xE6D4963A));
  EXPECT_EQ(retroDarkTheme()->inputDecoration.fillColor, Color(0x80605A67));
  EXPECT_EQ(retroTheme()->card.shape->border->color, Color(0x334A3D5C));
  // The shape must be there and only its border absent; the light card has rounded corners and no
  // line.
  EXPECT_FALSE(lightTheme()->card.shape->border.has_value());
  EXPECT_FALSE(lightTheme()->inputDecoration.fillColor.has_value());
  // The legacy scheme is the baseline of the brightness, three roles replaced.
  EXPECT_EQ(lightTheme()->legacyButton.colorScheme.onPrimary, kWhite);
  EXPECT_EQ(lightTheme()->legacyButton.colorScheme.surface, kWhite);
  EXPECT_EQ(blue->legacyButton.colorScheme.onPrimary, kBlack);
  // The baseline dark surface, not the theme's own. The error and secondary colours below, like
  // the primary compared in the loop, come from the theme.
  EXPECT_EQ(blue->legacyButton.colorScheme.surface, Color(0xFF121212));
  EXPECT_EQ(blue->legacyButton.colorScheme.error, Color(0xFFFF6B6B));
  EXPECT_EQ(blue->legacyButton.colorScheme.secondary, Color(0xFFFF8C66));
}

// Relative luminance (WCAG 2) of an opaque colour.
double relativeLuminance(Color c) {
  // Turns one 0 to 255 channel into linear light between 0 and 1; the channels can only be
  // weighted and added in that form.
  auto channel = [](int v) {
    const double s = v / 255.0;
    return s <= 0.03928 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  // The weights add up to 1, so white gives 1 and black 0. Alpha is not looked at, so a
  // translucent colour would be measured as if it were opaque.
  return 0.2126 * channel(c.red()) + 0.7152 * channel(c.green()) + 0.0722 * channel(c.blue());
}

// A failure's text in its box (the error container) reads in every built-in
// theme: at least the 4.5 : 1 that body text needs.
TEST(BuiltInThemes, FailureTextReadsOnItsBox) {
  // The themes are listed by hand; a new one is checked only once it is added here.
  for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::retroLight, BuiltInTheme::retroDark,
                             BuiltInTheme::blueDarkOne}) {
    // The returned pointer is not kept, so this reference relies on the shared theme staying alive
    // elsewhere.
    const ColorScheme& colours = builtInThemeData(theme)->colors;
    const double a = relativeLuminance(colours.errorContainer);
    const double b = relativeLuminance(colours.onErrorContainer);
    // The lighter colour goes on top whichever of the two it is, so the ratio is at least 1. Black
    // and white give 1.05 / 0.05 = 21, and equal colours give 1.
    const double ratio = (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
    EXPECT_GE(ratio, 4.5) << builtInThemeName(theme) << ": " << colours.onErrorContainer.hex() << " on "
                          << colours.errorContainer.hex();
  }
}

}  // namespace
}  // namespace qm::ui
