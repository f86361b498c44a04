#pragma once

// `Theme`: the whole look of the application as plain data, with no Qt in it.
// The style layer (app/ui/style) turns it into Qt's palette and drawing; the
// models compute with it directly.
//
// A theme is an immutable value once built: the theme manager and the
// windows share one through `std::shared_ptr<const Theme>`. Optional members
// of the component styles are settings the theme leaves open; the style
// layer then uses its own default for the brightness (the "toolkit's
// default").
//
// Extensions are extra typed records a theme carries beside its standard
// settings (the pack's extra colours, the desktop tokens); at most one of each
// type, looked up by type.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <vector>

#include "app/ui/theme/color.h"

namespace qm::ui {

enum class Brightness { light, dark };

// The colour roles. The 29 named ones of a theme pack, then the
// surface-container levels and the surface tint.
struct ColorScheme {
  Brightness brightness = Brightness::dark;
  Color primary, onPrimary, primaryContainer, onPrimaryContainer;
  Color secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  Color tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
  Color error, onError, errorContainer, onErrorContainer;
  Color background, onBackground;
  Color surface, onSurface, surfaceVariant, onSurfaceVariant;
  Color outline, outlineVariant;
  Color shadow, scrim;
  Color inverseSurface, onInverseSurface, inversePrimary;
  Color surfaceDim, surfaceBright;
  Color surfaceContainerLowest, surfaceContainerLow, surfaceContainer, surfaceContainerHigh,
      surfaceContainerHighest;

  bool isDark() const { return brightness == Brightness::dark; }
  friend bool operator==(const ColorScheme&, const ColorScheme&) = default;
};

// The roles a scheme may leave open, each derived from one that is always
// given; every theme built here fills its open roles through this one rule.
struct PartialColorScheme {
  Brightness brightness = Brightness::dark;
  Color primary, onPrimary, primaryContainer, onPrimaryContainer;
  Color secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  Color tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
  Color error, onError;
  Color background, onBackground;
  Color surface, onSurface;
  std::optional<Color> errorContainer, onErrorContainer;
  std::optional<Color> surfaceVariant, onSurfaceVariant, outline, outlineVariant;
  std::optional<Color> shadow, scrim, inverseSurface, onInverseSurface, inversePrimary;
  std::optional<Color> surfaceDim, surfaceBright, surfaceContainerLowest, surfaceContainerLow, surfaceContainer,
      surfaceContainerHigh, surfaceContainerHighest;
};

// The rule for the open roles: surfaceVariant and the surface levels are
// surface; onSurfaceVariant, outline and outlineVariant are onSurface;
// errorContainer is error and onErrorContainer onError; inverseSurface is
// onSurface and onInverseSurface surface; inversePrimary is onPrimary; shadow
// and scrim are opaque black.
ColorScheme completeScheme(const PartialColorScheme& partial);

// The fifteen roles of the type scale, in this order.
enum class TextRole {
  displayLarge,
  displayMedium,
  displaySmall,
  headlineLarge,
  headlineMedium,
  headlineSmall,
  titleLarge,
  titleMedium,
  titleSmall,
  bodyLarge,
  bodyMedium,
  bodySmall,
  labelLarge,
  labelMedium,
  labelSmall,
};
inline constexpr std::size_t kTextRoleCount = 15;

struct TextStyle {
  double size = 14;        // pixels
  int weight = 400;        // 100…900
  double letterSpacing = 0;
  std::optional<Color> color;
  std::string family;  // empty: the application's default family
  std::vector<std::string> fallbacks;
  friend bool operator==(const TextStyle&, const TextStyle&) = default;
};

struct TextTheme {
  std::array<TextStyle, kTextRoleCount> styles;
  const TextStyle& operator[](TextRole role) const { return styles[static_cast<std::size_t>(role)]; }
  TextStyle& operator[](TextRole role) { return styles[static_cast<std::size_t>(role)]; }
  friend bool operator==(const TextTheme&, const TextTheme&) = default;
};

// The type scale's default sizes, weights and letter spacing, with no colour
// and no family.
TextTheme defaultTextTheme();

struct BorderSide {
  Color color;
  double width = 1;
  friend bool operator==(const BorderSide&, const BorderSide&) = default;
};

struct EdgePadding {
  double horizontal = 0;
  double vertical = 0;
  friend bool operator==(const EdgePadding&, const EdgePadding&) = default;
};

// A button kind's style; unset members are open.
struct ButtonStyle {
  std::optional<Color> background;
  std::optional<Color> foreground;
  std::optional<BorderSide> side;
  std::optional<double> cornerRadius;
  std::optional<int> labelWeight;
  std::optional<TextStyle> textStyle;
  std::optional<EdgePadding> padding;
  std::optional<double> minimumWidth;
  std::optional<double> minimumHeight;
  std::optional<bool> compact;
  std::optional<bool> shrinkTapTargets;

  // This style over `base`: every member set here wins, `base` fills the rest.
  ButtonStyle mergedOver(const ButtonStyle& base) const;
  friend bool operator==(const ButtonStyle&, const ButtonStyle&) = default;
};

struct OutlineBorder {
  BorderSide side;
  double radius = 8;
  friend bool operator==(const OutlineBorder&, const OutlineBorder&) = default;
};

struct InputDecorationTheme {
  std::optional<Color> labelColor;
  std::optional<Color> hintColor;
  std::optional<Color> fillColor;  // set: the field is filled
  std::optional<OutlineBorder> focusedBorder;
  std::optional<OutlineBorder> enabledBorder;
  bool dense = false;
  std::optional<EdgePadding> contentPadding;
  friend bool operator==(const InputDecorationTheme&, const InputDecorationTheme&) = default;
};

struct CardShape {
  double radius = 12;
  std::optional<BorderSide> border;
  friend bool operator==(const CardShape&, const CardShape&) = default;
};

struct CardTheme {
  std::optional<Color> color;
  std::optional<double> elevation;
  std::optional<CardShape> shape;        // unset: the default rounded shape, no border
  std::optional<EdgePadding> margin;     // vertical: above and below
  std::optional<Color> surfaceTint;
  friend bool operator==(const CardTheme&, const CardTheme&) = default;
};

struct ChipTheme {
  std::optional<Color> background;
  std::optional<Color> disabled;
  std::optional<Color> selected;
  std::optional<Color> secondarySelected;
  std::optional<Color> labelColor;
  std::optional<int> labelWeight;
  std::optional<Color> iconColor;
  std::optional<double> iconSize;
  std::optional<EdgePadding> padding;
  std::optional<double> radius;
  friend bool operator==(const ChipTheme&, const ChipTheme&) = default;
};

struct DialogTheme {
  std::optional<Color> background;
  std::optional<double> radius;
  std::optional<TextStyle> titleStyle;
  std::optional<Color> contentColor;
  friend bool operator==(const DialogTheme&, const DialogTheme&) = default;
};

struct AppBarTheme {
  std::optional<Color> background;
  std::optional<Color> foreground;
  std::optional<double> elevation;
  std::optional<double> scrolledUnderElevation;
  std::optional<Color> surfaceTint;
  std::optional<BorderSide> bottomBorder;
  std::optional<bool> centerTitle;
  std::optional<double> titleSpacing;
  std::optional<double> toolbarHeight;
  std::optional<TextStyle> titleStyle;
  friend bool operator==(const AppBarTheme&, const AppBarTheme&) = default;
};

struct ListTileTheme {
  std::optional<bool> dense;
  std::optional<EdgePadding> contentPadding;
  std::optional<double> horizontalTitleGap;
  std::optional<double> minVerticalPadding;
  friend bool operator==(const ListTileTheme&, const ListTileTheme&) = default;
};

struct DividerTheme {
  std::optional<Color> color;
  std::optional<double> space;
  std::optional<double> thickness;
  friend bool operator==(const DividerTheme&, const DividerTheme&) = default;
};

struct TooltipTheme {
  std::optional<int> waitMilliseconds;
  friend bool operator==(const TooltipTheme&, const TooltipTheme&) = default;
};

struct IconButtonTheme {
  std::optional<double> iconSize;
  std::optional<bool> compact;
  std::optional<bool> shrinkTapTargets;
  friend bool operator==(const IconButtonTheme&, const IconButtonTheme&) = default;
};

// Collapsible list rows. `borderless`: no lines around the row, expanded or
// collapsed. Colours unset are the row's usual ones.
struct ExpansionTileTheme {
  bool borderless = false;
  std::optional<Color> iconColor;
  std::optional<Color> textColor;
  friend bool operator==(const ExpansionTileTheme&, const ExpansionTileTheme&) = default;
};

// The legacy setting for older button kinds, kept as data; no view draws it.
struct LegacyButtonTheme {
  bool textIsPrimary = true;
  Color buttonColor;
  double minWidth = 88;
  double height = 36;
  ColorScheme colorScheme;
  friend bool operator==(const LegacyButtonTheme&, const LegacyButtonTheme&) = default;
};

// How pages pushed onto a pane enter: the style's default, or the desktop's
// framed fade-forwards transition.
enum class PageTransitions { platformDefault, desktop };

// A typed record a theme carries beside its settings.
class ThemeExtension {
 public:
  virtual ~ThemeExtension() = default;
  virtual std::type_index type() const = 0;
  // This extension interpolated towards `other` at t; this one unchanged when
  // `other` is not of the same type.
  virtual std::shared_ptr<const ThemeExtension> lerp(const ThemeExtension& other, double t) const = 0;
  virtual bool equals(const ThemeExtension& other) const = 0;
};

struct Theme {
  ColorScheme colors;
  TextTheme text;
  std::string fontFamily;  // empty: the application's default family
  std::vector<std::string> fontFallbacks;
  bool useMaterial3 = true;
  Color windowBackground;

  ButtonStyle elevatedButton, filledButton, outlinedButton, textButton;
  IconButtonTheme iconButton;
  InputDecorationTheme inputDecoration;
  CardTheme card;
  ChipTheme chip;
  DialogTheme dialog;
  AppBarTheme appBar;
  ListTileTheme listTile;
  DividerTheme divider;
  TooltipTheme tooltip;
  ExpansionTileTheme expansionTile;
  LegacyButtonTheme legacyButton;
  bool compactDensity = false;
  bool shrinkTapTargets = false;
  PageTransitions pageTransitions = PageTransitions::platformDefault;

  std::vector<std::shared_ptr<const ThemeExtension>> extensions;

  bool isDark() const { return colors.isDark(); }

  // The extension of type T, or null.
  template <class T>
  const T* extension() const {
    for (const auto& e : extensions) {
      if (e->type() == std::type_index(typeid(T))) return static_cast<const T*>(e.get());
    }
    return nullptr;
  }
  // Adds `extension`, replacing one of the same type.
  void putExtension(std::shared_ptr<const ThemeExtension> extension);
};

// The fallback families every theme sets, in order.
const std::vector<std::string>& defaultFontFallbacks();

// The legacy button setting of a scheme: the baseline scheme of its
// brightness with primary, secondary and error replaced by the scheme's own.
LegacyButtonTheme legacyButtonFor(const ColorScheme& scheme);

}  // namespace qm::ui
