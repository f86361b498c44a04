/*
 * Checks theme packs from JSON text to finished theme, and the CustomColors extension on its own.
 * Most pack tests start from the shipped asset: it is decoded, edited as a Value or stripped to a
 * minimal record, read by ParsedThemeData::fromJson and handed to createThemeDataFromParsed, whose
 * theme is then compared field by field. Tests that build several themes change one section of the
 * same record between builds, so each expectation depends on the assignments made just before it.
 * The two CustomColors tests fill slot arrays by hand and need no asset.
 */
#include <gtest/gtest.h>

#include "app/ui/theme/custom_colors.h"
#include "app/ui/theme/theme_assets.h"
#include "app/ui/theme/theme_data_factory.h"
#include "app/ui/theme/theme_pack_data.h"
#include "platform/value/json.h"

namespace qm::ui {
namespace {

TEST(ThemePack, ColourTexts) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> argb;  // none: the text does not parse
  };
  // Length decides whether "ff" is added, and the "#" counts towards it. "12#3456" has 7
  // characters, so it becomes "ff12#3456" and then FF123456; "8012#3456" has 9, so nothing is
  // added and its own 80 is the alpha. "##123456" keeps its second "#" after the first is removed
  // and fails on it. The last text has 17 digits, one more than is accepted.
  const Case cases[] = {
      {"#1E90FF", 0xFF1E90FF}, {"1E90FF", 0xFF1E90FF},   {"#801E90FF", 0x801E90FF}, {"801E90FF", 0x801E90FF},
      {"#FFF", 0x00000FFF},    {"#1e90ff", 0xFF1E90FF},  {"12#3456", 0xFF123456},   {"8012#3456", 0x80123456},
      {"red", std::nullopt},   {"#", std::nullopt},      {"", std::nullopt},        {"#12G456", std::nullopt},
      {"##123456", std::nullopt}, {"11112222333344445", std::nullopt},
  };
  for (const Case& c : cases) {
    if (c.argb) {
      EXPECT_EQ(hexToColor(c.text), Color(*c.argb)) << c.text;
    } else {
      EXPECT_THROW(hexToColor(c.text), FormatError) << c.text;
    }
  }
}

Value shippedPackJson() { return jsonDecode(loadThemeAsset(kThemePackAsset)); }

TEST(ThemePack, RejectsAWholePackForOneBadMember) {
  // Each case below changes one thing in this valid pack, so a rejection can only come from that
  // change.
  const Value good = shippedPackJson();
  struct Case {
    const char* name;
    Value pack;
  };
  // An edit reaches one level only, so a nested change is made on the section and the section is
  // then put back into the pack.
  const Value scheme = good["colorScheme"];
  // An optional member still has to have the right kind: "author" may be missing, but the number 3
  // rejects the pack. The colour case gives a number that would fit as ARGB, which shows that the
  // kind is checked and not the range.
  const Case cases[] = {
      {"no isDark", good.without("isDark")},
      {"isDark as text", good.with("isDark", Value("true"))},
      {"no name", good.without("name")},
      {"a number where text is expected", good.with("author", Value(3))},
      {"a number as a colour", good.with("colorScheme", scheme.with("primary", Value(0xFF00E5FF)))},
      {"a missing role", good.with("colorScheme", scheme.without("inversePrimary"))},
      {"text where a section is expected", good.with("typography", Value("Inter"))},
      {"text where a number is expected",
       good.with("componentStyles", good["componentStyles"].with("cardBorderRadius", Value("14")))},
      {"a bad member of a section nobody draws",
       good.with("walletScreen", Value::map({{"backgroundImageAsset", Value(true)}}))},
      {"the pack is a list", Value::list({good})},
  };
  for (const Case& c : cases) EXPECT_THROW(ParsedThemeData::fromJson(c.pack), TypeError) << c.name;
  // The counterpart to the cases above: a null optional section counts as absent and an unknown
  // member is ignored, so neither may throw.
  EXPECT_NO_THROW(ParsedThemeData::fromJson(good.with("customColors", Value()).with("unknownMember", Value(1))));
}

// Keeps the required members and any screen sections of the asset, and leaves the stripped
// sections empty in the record. Tests then add just the section they are about, and whatever else
// they see in the theme is a default.
ParsedThemeData minimalPack() {
  Value json = shippedPackJson();
  for (const char* key : {"customColors", "typography", "componentStyles", "author", "version", "description"}) {
    // The edit yields a new value, so it must be assigned back or the member stays.
    json = json.without(key);
  }
  return ParsedThemeData::fromJson(json);
}

// The three blocks share one pack, but each assigns a whole new componentStyles. Nothing set in an
// earlier block reaches a later one; the border width 3 of the first is gone by the third, which
// expects 1.
TEST(ThemePack, CardsFollowTheirRules) {
  ParsedThemeData pack = minimalPack();
  {
    ParsedComponentStyles styles;
    styles.cardBorderColor = "#FF0000";
    styles.cardBorderWidth = 3;
    pack.componentStyles = styles;
    const auto theme = createThemeDataFromParsed(pack);
    EXPECT_FALSE(theme->card.shape.has_value()) << "a border colour without a radius has no effect";
    // With no background colour in the styles the card takes the surface role, and the elevation
    // stays unset instead of becoming 0.
    EXPECT_EQ(theme->card.color, theme->colors.surface);
    EXPECT_FALSE(theme->card.elevation.has_value());
  }
  {
    ParsedComponentStyles styles;
    styles.cardBackgroundColor = "#3A6B9C";
    styles.cardBackgroundColorOpacity = 0.5;
    styles.cardBorderRadius = 6;
    styles.cardElevation = 4;
    pack.componentStyles = styles;
    const auto theme = createThemeDataFromParsed(pack);
    EXPECT_EQ(theme->card.color, Color(0xFF3A6B9C).withOpacity(0.5));
    // 0.5 * 255 is 127.5, which rounds up to 128.
    EXPECT_EQ(theme->card.color->alpha(), 128);
    ASSERT_TRUE(theme->card.shape.has_value());
    EXPECT_EQ(theme->card.shape->radius, 6);
    // A radius alone gives a rounded shape without a border; the border also needs a colour.
    EXPECT_FALSE(theme->card.shape->border.has_value());
    EXPECT_EQ(theme->card.elevation, 4);
  }
  {
    ParsedComponentStyles styles;
    styles.cardBorderRadius = 12;
    styles.cardBorderColor = "#80FFFFFF";
    pack.componentStyles = styles;
    const auto theme = createThemeDataFromParsed(pack);
    // Stops the test here if either optional is empty, because the next lines dereference both.
    ASSERT_TRUE(theme->card.shape && theme->card.shape->border);
    EXPECT_EQ(theme->card.shape->border->color, Color(0x80FFFFFF));
    // No width was given, so this is the default.
    EXPECT_EQ(theme->card.shape->border->width, 1);
  }
}

// Takes the two sections through three states: absent, present but empty, and filled. For the
// colours the first two differ, as an empty section still adds an extension with no slot set. For
// the font they give the same result, the default family.
TEST(ThemePack, ExtraColoursAndFont) {
  ParsedThemeData pack = minimalPack();
  {
    const auto theme = createThemeDataFromParsed(pack);
    EXPECT_TRUE(theme->extensions.empty()) << "no section, no extension";
    EXPECT_EQ(theme->fontFamily, "Inter");
  }
  pack.customColors = ParsedCustomColors{};
  pack.typography = ParsedTypography{};
  {
    const auto theme = createThemeDataFromParsed(pack);
    ASSERT_EQ(theme->extensions.size(), 1u);
    const auto* colors = theme->extension<CustomColors>();
    ASSERT_NE(colors, nullptr);
    for (const auto& c : colors->values()) EXPECT_FALSE(c.has_value());
    EXPECT_EQ(theme->fontFamily, "Inter") << "a typography section without a family";
    // The family, the colour and the fallbacks must reach each text style, not just the theme's
    // own font fields. The fallbacks are compared as a vector, so their order counts too.
    for (const TextStyle& style : theme->text.styles) {
      EXPECT_EQ(style.family, "Inter");
      EXPECT_EQ(style.color, theme->colors.onBackground);
      EXPECT_EQ(style.fallbacks, (std::vector<std::string>{"NotoSansArabic", "NotoSansThai", "NotoSansDevanagari"}));
    }
  }
  pack.customColors->success = "#00FF00";
  pack.typography->fontFamily = "Noto Serif";
  const auto theme = createThemeDataFromParsed(pack);
  EXPECT_EQ((*theme->extension<CustomColors>())[CustomColors::success], Color(0xFF00FF00));
  EXPECT_EQ(theme->text[TextRole::bodyMedium].family, "Noto Serif");
}

TEST(ThemePack, ButtonsFieldsAndBarFromTheRoles) {
  ParsedThemeData pack = minimalPack();
  auto theme = createThemeDataFromParsed(pack);
  // This refers into the first theme. Once `theme` is assigned again below, that object may be
  // gone, so `s` must not be read after that point.
  const ColorScheme& s = theme->colors;
  EXPECT_EQ(theme->elevatedButton.background, s.primary);
  EXPECT_EQ(theme->elevatedButton.foreground, s.onPrimary);
  EXPECT_EQ(theme->outlinedButton.side, (BorderSide{s.primary, 1}));
  EXPECT_EQ(theme->textButton.foreground, s.primary);
  // Without a radius in the pack the text button's corner stays unset, whereas the input borders
  // fall back to a radius of 8.
  EXPECT_FALSE(theme->textButton.cornerRadius.has_value());
  EXPECT_EQ(theme->inputDecoration.labelColor, s.onSurface.withOpacity(0.7));
  EXPECT_EQ(theme->inputDecoration.hintColor, s.onSurface.withOpacity(0.5));
  EXPECT_EQ(theme->inputDecoration.fillColor, s.surfaceVariant.withOpacity(0.3));
  EXPECT_EQ(theme->inputDecoration.focusedBorder, (OutlineBorder{BorderSide{s.primary, 1}, 8}));
  EXPECT_EQ(theme->inputDecoration.enabledBorder, (OutlineBorder{BorderSide{s.outline, 1}, 8}));
  EXPECT_EQ(theme->appBar.background, s.surface);
  EXPECT_EQ(theme->appBar.foreground, s.onSurface);
  EXPECT_EQ(theme->appBar.elevation, 0);
  EXPECT_EQ(theme->windowBackground, s.background);
  EXPECT_TRUE(theme->useMaterial3);
  // A pack has no member for the surface container levels, so this role is filled from surface.
  EXPECT_EQ(s.surfaceContainerHigh, s.surface);

  ParsedComponentStyles styles;
  styles.buttonBorderRadius = 10;
  styles.inputFieldBorderRadius = 4;
  styles.inputFieldFocusedBorderColor = "#112233";
  styles.inputFieldEnabledBorderColor = "#445566";
  pack.componentStyles = styles;
  theme = createThemeDataFromParsed(pack);
  EXPECT_EQ(theme->elevatedButton.cornerRadius, 10);
  EXPECT_EQ(theme->outlinedButton.cornerRadius, 10);
  EXPECT_EQ(theme->textButton.cornerRadius, 10);
  // The pack replaces the colour and the radius; the line width stays 1. The six-digit text
  // "#112233" arrives as the opaque 0xFF112233.
  EXPECT_EQ(theme->inputDecoration.focusedBorder, (OutlineBorder{BorderSide{Color(0xFF112233), 1}, 4}));
  EXPECT_EQ(theme->inputDecoration.enabledBorder, (OutlineBorder{BorderSide{Color(0xFF445566), 1}, 4}));
}

TEST(ThemePack, WritesInOrderAndReadsBackEqual) {
  // Members are shuffled, some are null and some numbers are whole, so the output can match only
  // if the writer sorts, drops and converts them itself.
  const Value json = jsonDecode(R"({
    "componentStyles": {"buttonBorderRadius": 12, "cardElevation": null, "cardBorderRadius": 2.5},
    "colorScheme": )" + jsonEncode(shippedPackJson()["colorScheme"]) + R"(,
    "walletScreen": {},
    "description": "d",
    "isDark": false,
    "homeScreen": {"overlayPadding": {"right": 1, "top": 2}, "overlayAlignment": "center"},
    "name": "Ordered",
    "typography": {"fontFamily": null},
    "author": null
  })");
  const ParsedThemeData pack = ParsedThemeData::fromJson(json);
  const std::string written = jsonEncode(pack.toJson());
  // The scheme is expected exactly as the asset encodes it. This holds only while the asset lists
  // the colour roles in the writer's order and has no extra members there.
  const std::string scheme = jsonEncode(shippedPackJson()["colorScheme"]);
  // Null members vanish, as cardElevation and author do. A section that is present but empty is
  // kept as {}, as typography and walletScreen are, because dropping it would read back as an
  // absent section and break the equality below.
  EXPECT_EQ(written, R"({"name":"Ordered","isDark":false,"colorScheme":)" + scheme +
                         R"(,"description":"d","typography":{},"componentStyles":{"cardBorderRadius":2.5,)"
                         R"("buttonBorderRadius":12.0},"homeScreen":{"overlayAlignment":"center",)"
                         R"("overlayPadding":{"top":2.0,"right":1.0}},"walletScreen":{}})");
  EXPECT_EQ(ParsedThemeData::fromJson(jsonDecode(written)), pack);

  const ParsedThemeData shipped = ParsedThemeData::fromJson(shippedPackJson());
  // Compared as records and not as text, so the asset's own member order and number spelling don't
  // matter.
  EXPECT_EQ(ParsedThemeData::fromJson(jsonDecode(jsonEncode(shipped.toJson()))), shipped);
}

// Pins values of the asset itself, so a change to its name, brightness, font, background or extra
// colours has to be made here as well.
TEST(ThemePack, TheShippedPack) {
  const ParsedThemeData pack = ParsedThemeData::fromJson(shippedPackJson());
  EXPECT_EQ(pack.name, "Cyber Glow");
  EXPECT_TRUE(pack.isDark);
  ASSERT_TRUE(pack.customColors && pack.typography && pack.componentStyles);
  EXPECT_EQ(pack.typography->fontFamily, "Inter");
  const auto theme = createThemeDataFromParsed(pack);
  EXPECT_TRUE(theme->isDark());
  EXPECT_EQ(theme->fontFamily, "Inter");
  EXPECT_EQ(theme->colors.background, Color(0xFF0B0A1A));
  const auto* colors = theme->extension<CustomColors>();
  ASSERT_NE(colors, nullptr);
  for (const auto& c : colors->values()) EXPECT_TRUE(c.has_value());
}

// A colour present on one side only fades to or from itself at zero alpha, so its red, green and
// blue stay put. At 0.25 the left-only colour has alpha 255 * 0.75 = 191.25, or BF, and the
// right-only one 63.75, rounded to 40.
TEST(CustomColors, Interpolation) {
  CustomColors::Values a;
  CustomColors::Values b;
  a[CustomColors::success] = Color(0xFF000000);  // only here
  b[CustomColors::onSuccess] = Color(0xFFFFFFFF);  // only there
  a[CustomColors::glowPrimary] = Color(0xFF000000);
  b[CustomColors::glowPrimary] = Color(0x00FF8040);  // both
  const CustomColors left(a);
  const CustomColors right(b);
  struct Case {
    double t;
    std::optional<Color> success, onSuccess, glowPrimary;
  };
  // In the last row t is not cut to 1; the channels run on past the end and are clamped one by
  // one. Green goes from 0 to 0x80, so 1.5 gives 192, or C0, while red would reach 382.5 and stops
  // at FF.
  const Case cases[] = {
      {0.0, Color(0xFF000000), Color(0x00FFFFFF), Color(0xFF000000)},
      {0.25, Color(0xBF000000), Color(0x40FFFFFF), Color(0xBF402010)},
      {1.0, Color(0x00000000), Color(0xFFFFFFFF), Color(0x00FF8040)},
      {1.5, Color(0x00000000), Color(0xFFFFFFFF), Color(0x00FFC060)},  // clamped
  };
  for (const Case& c : cases) {
    const CustomColors mixed = left.lerp(right, c.t);
    EXPECT_EQ(mixed[CustomColors::success], c.success) << c.t;
    EXPECT_EQ(mixed[CustomColors::onSuccess], c.onSuccess) << c.t;
    EXPECT_EQ(mixed[CustomColors::glowPrimary], c.glowPrimary) << c.t;
    EXPECT_FALSE(mixed[CustomColors::accentText1].has_value()) << "both absent stays absent";
  }
  // A foreign extension type, needed only as an argument that is not a CustomColors.
  struct Other final : ThemeExtension {
    std::type_index type() const override { return typeid(Other); }
    std::shared_ptr<const ThemeExtension> lerp(const ThemeExtension&, double) const override { return nullptr; }
    bool equals(const ThemeExtension&) const override { return false; }
  };
  // The call goes through the base type to reach the lerp that takes any extension and returns a
  // pointer. Given a foreign type it must hand back the left colours unchanged, even halfway.
  const ThemeExtension& asExtension = left;
  const auto same = asExtension.lerp(Other{}, 0.5);
  EXPECT_TRUE(same->equals(left));
}

TEST(CustomColors, EqualityAndHash) {
  CustomColors::Values a;
  a[CustomColors::accentText2] = Color(0xFF123456);
  CustomColors::Values b = a;
  const CustomColors x(a);
  const CustomColors y(b);
  EXPECT_TRUE(x.equals(x));
  EXPECT_TRUE(x.equals(y));
  EXPECT_EQ(x.hash(), y.hash());
  // Differs from the first colour only in the lowest bit of blue.
  b[CustomColors::accentText2] = Color(0xFF123457);
  EXPECT_FALSE(x.equals(CustomColors(b)));
  // Unequal records may in general share a hash; this expects that these particular ones don't.
  EXPECT_NE(x.hash(), CustomColors(b).hash());
  // The same colour in another slot is another record.
  CustomColors::Values c;
  c[CustomColors::accentText1] = Color(0xFF123456);
  EXPECT_FALSE(x.equals(CustomColors(c)));
  EXPECT_NE(x.hash(), CustomColors(c).hash());
  EXPECT_FALSE(CustomColors().equals(x));
}

}  // namespace
}  // namespace qm::ui
