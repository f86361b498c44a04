/*
 * Checks the desktop tokens, the desktop theme and the shared component themes against the
 * built-in themes and one plain theme whose colours can be worked out by hand. The token tests
 * cover derivation, lookup through a theme and interpolation; the theme tests then compare
 * desktopTheme with tokens derived independently from the same base. Each test builds or copies
 * its own theme, so changes made to a copy do not reach the shared built-in ones.
 */
#include "app/ui/theme/desktop_theme.h"

#include <gtest/gtest.h>

#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/custom_colors.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/theme/shared_component_themes.h"

namespace qm::ui {
namespace {

// A theme with round numbers, so the expected tokens can be worked by hand.
Theme plainTheme(Brightness brightness) {
  // Just the colours the tokens read are set, and completeScheme supplies the rest. A black
  // background turns each mix toward surface into a plain scaling: 0.7 of the way from 0 to 100 is
  // 70.
  PartialColorScheme s;
  s.brightness = brightness;
  s.primary = Color(0xFF0000FF);
  s.onSurface = Color(0xFFFFFFFF);
  s.surface = Color(0xFF646464);  // 100
  s.background = Color(0xFF000000);
  s.outline = Color(0xFFC8C8C8);  // 200
  Theme t;
  t.colors = completeScheme(s);
  t.windowBackground = Color(0xFF000000);
  t.text = defaultTextTheme();
  return t;
}

TEST(DesktopTokens, DerivedForDarkAndLight) {
  struct Case {
    const char* name;
    Brightness brightness;
    DesktopTokens expected;
  };
  // Opacities become a whole alpha byte before blending, which is where the odd fractions come
  // from: 0.35 × 255 = 89.25 gives 89, 0.05 gives 13 and 0.28 gives 71. Toolbar and border happen
  // to coincide here at 0x46; the light case tells them apart.
  DesktopTokens dark;
  dark.toolbar = Color(0xFF464646);     // 100 × 0.7
  dark.sidebar = Color(0xFF232323);     // 100 × 0.35 = 35
  dark.background = Color(0xFF000000);
  dark.surface = Color(0xFF646464);
  dark.border = Color(0xFF464646);      // 200 × 89/255 over black = 69.8
  dark.hover = Color(0xFF2E2E2E);       // 13 + 35 × 242/255 = 46.2
  dark.selection = Color::fromArgb(255, 25, 25, 96);  // 35 × 184/255, same, 255 × 71/255 + 25.3
  dark.mutedText = Color(0x9EFFFFFF);   // round(158.1)
  // The same input with the light factors: 0.3 × 255 = 76.5 rounds up to 77, and 0.16 gives 41.
  // Here sidebar and border coincide at 0x3C, which the dark case separates.
  DesktopTokens light;
  light.toolbar = Color(0xFF5A5A5A);    // 90
  light.sidebar = Color(0xFF3C3C3C);    // 60
  light.background = Color(0xFF000000);
  light.surface = Color(0xFF646464);
  light.border = Color(0xFF3C3C3C);     // 200 × 77/255 = 60.4
  light.hover = Color(0xFF464646);      // 13 + 60 × 242/255 = 69.9
  light.selection = Color::fromArgb(255, 50, 50, 91);  // 60 × 214/255, 255 × 41/255 + 50.4
  light.mutedText = Color(0x9EFFFFFF);
  const Case cases[] = {{"dark", Brightness::dark, dark}, {"light", Brightness::light, light}};
  for (const Case& c : cases) {
    const DesktopTokens t = DesktopTokens::from(plainTheme(c.brightness));
    EXPECT_EQ(t.toolbar, c.expected.toolbar) << c.name << " toolbar " << t.toolbar.hex();
    EXPECT_EQ(t.sidebar, c.expected.sidebar) << c.name << " sidebar " << t.sidebar.hex();
    EXPECT_EQ(t.background, c.expected.background) << c.name;
    EXPECT_EQ(t.surface, c.expected.surface) << c.name;
    EXPECT_EQ(t.border, c.expected.border) << c.name << " border " << t.border.hex();
    EXPECT_EQ(t.hover, c.expected.hover) << c.name << " hover " << t.hover.hex();
    EXPECT_EQ(t.selection, c.expected.selection) << c.name << " selection " << t.selection.hex();
    EXPECT_EQ(t.mutedText, c.expected.mutedText) << c.name << " muted " << t.mutedText.hex();
    // mutedText is left out because it keeps its alpha of 0x9E and is blended by whoever paints
    // it. The blended tokens must come out opaque, since they are composited over an opaque
    // background or sidebar.
    for (Color opaque : {t.toolbar, t.sidebar, t.border, t.hover, t.selection}) EXPECT_TRUE(opaque.isOpaque());
  }
}

TEST(DesktopTokens, OfWithAndWithoutTheExtension) {
  const Theme base = *blueDarkOneTheme();
  // A precondition for the next check: with no tokens stored, `of` has to fall back to deriving
  // them.
  EXPECT_EQ(base.extension<DesktopTokens>(), nullptr);
  EXPECT_EQ(DesktopTokens::of(base), DesktopTokens::from(base));
  Theme carrying = base;
  DesktopTokens own = DesktopTokens::from(base);
  // A hover that derivation would not produce, so equality below proves the stored tokens were
  // returned and not a new set.
  own.hover = Color(0xFF010203);
  carrying.putExtension(std::make_shared<const DesktopTokens>(own));
  EXPECT_EQ(DesktopTokens::of(carrying), own);
}

TEST(DesktopTokens, Interpolation) {
  const DesktopTokens a = DesktopTokens::from(*blueDarkOneTheme());
  const DesktopTokens b = DesktopTokens::from(*lightTheme());
  EXPECT_EQ(a.lerp(b, 0), a);
  EXPECT_EQ(a.lerp(b, 1), b);
  const DesktopTokens half = a.lerp(b, 0.5);
  EXPECT_EQ(half.surface, lerpColor(a.surface, b.surface, 0.5));
  EXPECT_EQ(half.mutedText, lerpColor(a.mutedText, b.mutedText, 0.5));
  // Through the base class the virtual overload is called, which returns a new shared object; the
  // calls on `a` above pick the overload that takes and returns DesktopTokens by value.
  const ThemeExtension& asExtension = a;
  EXPECT_TRUE(asExtension.lerp(b, 1)->equals(b));
  // At 0.7 a real mix would have shifted the colours, so equality shows that a foreign extension
  // type is ignored.
  EXPECT_TRUE(asExtension.lerp(CustomColors(), 0.7)->equals(a)) << "toward something else: unchanged";
}

TEST(DesktopTheme, TextButtonsAndBars) {
  const auto base = blueDarkOneTheme();
  const auto desk = desktopTheme(*base);
  struct Size {
    TextRole role;
    double size;
    int weight;
  };
  // Where the scale leaves the weight at 0 the base's weight shows through: 400 for display,
  // headline and body, 500 for the medium and small labels. The title weights and label large are
  // set by the scale itself.
  const Size sizes[] = {
      {TextRole::displayLarge, 40, 400}, {TextRole::displayMedium, 34, 400}, {TextRole::displaySmall, 28, 400},
      {TextRole::headlineLarge, 26, 400}, {TextRole::headlineMedium, 22, 400}, {TextRole::headlineSmall, 19, 400},
      {TextRole::titleLarge, 17, 600},   {TextRole::titleMedium, 14, 600},   {TextRole::titleSmall, 13, 600},
      {TextRole::bodyLarge, 14, 400},    {TextRole::bodyMedium, 13, 400},    {TextRole::bodySmall, 12, 400},
      {TextRole::labelLarge, 13, 500},   {TextRole::labelMedium, 12, 500},   {TextRole::labelSmall, 11, 500},
  };
  for (const Size& s : sizes) {
    const TextStyle& style = desk->text[s.role];
    EXPECT_EQ(style.size, s.size) << static_cast<int>(s.role);
    EXPECT_EQ(style.weight, s.weight) << static_cast<int>(s.role);
    EXPECT_EQ(style.letterSpacing, 0) << static_cast<int>(s.role);
    EXPECT_EQ(style.color, base->text[s.role].color) << static_cast<int>(s.role);
  }
  // The compact style wins; the base fills what it leaves open.
  EXPECT_EQ(desk->elevatedButton.cornerRadius, 6);
  EXPECT_EQ(desk->elevatedButton.minimumHeight, 30);
  EXPECT_EQ(desk->elevatedButton.padding, (EdgePadding{12, 0}));
  // The compact style sets neither a background nor a label weight, so these two values must come
  // from the base's elevated button.
  EXPECT_EQ(desk->elevatedButton.background, Color(0xFF4A7BFF));
  EXPECT_EQ(desk->elevatedButton.labelWeight, 700);
  EXPECT_EQ(desk->outlinedButton.cornerRadius, 6);
  EXPECT_EQ(desk->outlinedButton.side->color, Color(0xFF6B7A97));
  // 13 is the desktop size of label large, which shows that the compact style was built after the
  // text was rescaled.
  EXPECT_EQ(desk->textButton.textStyle->size, 13);
  EXPECT_EQ(desk->filledButton.minimumHeight, 30);
  EXPECT_EQ(desk->iconButton.iconSize, 18);

  const DesktopTokens tokens = DesktopTokens::from(*base);
  EXPECT_EQ(desk->appBar.background, tokens.background);
  EXPECT_EQ(desk->appBar.toolbarHeight, 44);
  EXPECT_EQ(desk->appBar.bottomBorder, (BorderSide{tokens.border, 1}));
  // The bar title has its own size of 15, while titleMedium stays at 14 in the table above.
  EXPECT_EQ(desk->appBar.titleStyle->size, 15);
  EXPECT_EQ(desk->appBar.titleStyle->color, base->colors.onSurface);
  EXPECT_EQ(desk->appBar.foreground, base->appBar.foreground) << "other bar values stay";
  EXPECT_EQ(desk->card.color, tokens.surface);
  EXPECT_EQ(desk->card.elevation, 0);
  EXPECT_EQ(desk->card.shape, (CardShape{8, BorderSide{tokens.border, 1}}));
  EXPECT_EQ(desk->listTile.contentPadding, (EdgePadding{14, 0}));
  EXPECT_TRUE(desk->inputDecoration.dense);
  EXPECT_EQ(desk->dialog.radius, 10);
  EXPECT_EQ(desk->dialog.titleStyle->size, 17);
  EXPECT_EQ(desk->divider.color, tokens.border);
  EXPECT_EQ(desk->tooltip.waitMilliseconds, 500);
  EXPECT_EQ(desk->pageTransitions, PageTransitions::desktop);
  EXPECT_TRUE(desk->compactDensity);
}

TEST(DesktopTheme, CarriesExactlyOneFreshSetOfTokens) {
  Theme base = *retroTheme();
  DesktopTokens stale = DesktopTokens::from(base);
  // A selection that cannot be mistaken for a derived one, so stale tokens surviving in the result
  // would be noticed.
  stale.selection = Color(0xFFFF00FF);
  base.putExtension(std::make_shared<const DesktopTokens>(stale));
  // An extension of another type, which has to outlive the replacement of the tokens.
  base.putExtension(std::make_shared<const CustomColors>());
  const auto desk = desktopTheme(base);
  int tokenCount = 0;
  for (const auto& e : desk->extensions) tokenCount += e->type() == std::type_index(typeid(DesktopTokens)) ? 1 : 0;
  EXPECT_EQ(tokenCount, 1);
  // The custom colours and the one new set of tokens.
  EXPECT_EQ(desk->extensions.size(), 2u);
  ASSERT_NE(desk->extension<CustomColors>(), nullptr);
  // Deriving from a copy without extensions gives the reference value, showing that the stale
  // tokens had no influence on the new ones.
  Theme bare = base;
  bare.extensions.clear();
  EXPECT_EQ(*desk->extension<DesktopTokens>(), DesktopTokens::from(bare));
  // Applying it twice derives the same tokens again.
  EXPECT_EQ(*desktopTheme(*desk)->extension<DesktopTokens>(), DesktopTokens::from(*desk));
}

TEST(SharedComponentThemes, ExpansionTilesWithoutLines) {
  Theme base = *lightTheme();
  // A value set beforehand on the base, to show that the shared settings are added to the tile
  // theme and do not replace it: the icon colour survives and the unset text colour stays unset.
  base.expansionTile.iconColor = Color(0xFF112233);
  const auto shared = withSharedComponentThemes(base);
  EXPECT_TRUE(shared->expansionTile.borderless);
  EXPECT_EQ(shared->expansionTile.iconColor, Color(0xFF112233));
  EXPECT_EQ(shared->expansionTile.textColor, std::nullopt);
  EXPECT_EQ(shared->colors, base.colors);
}

}  // namespace
}  // namespace qm::ui
