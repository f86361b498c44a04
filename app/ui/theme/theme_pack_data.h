#pragma once

// A theme pack: one JSON object naming a colour for every colour role, and
// optionally extra colours, a font family, a few component settings and
// pictures for some screens. `ParsedThemeData` is the whole pack; each
// section has a record of its own.
//
// Reading: required members must be present with their kind; optional ones
// may be missing or null. A member of the wrong kind, required or not,
// rejects the whole pack (TypeError naming the key); members not listed are
// ignored. Numbers, whole or fractional, become doubles. Colours stay texts
// here; `hexToColor` parses them when the theme is built.
//
// Writing (`toJson`): "name", "isDark", "colorScheme" first, then "author",
// "version", "description", then the other sections in the order of the
// records below, each only when present; inside a section only present
// members, in order; numbers as doubles (12 is written 12.0). Reading what
// was written gives an equal pack.

#include <optional>
#include <string>
#include <string_view>

#include "app/ui/theme/color.h"
#include "platform/value/value.h"

namespace qm::ui {

struct ParsedColorScheme {
  std::string primary, onPrimary, primaryContainer, onPrimaryContainer;
  std::string secondary, onSecondary, secondaryContainer, onSecondaryContainer;
  std::string tertiary, onTertiary, tertiaryContainer, onTertiaryContainer;
  std::string error, onError, errorContainer, onErrorContainer;
  std::string background, onBackground, surface, onSurface, surfaceVariant, onSurfaceVariant;
  std::string outline, outlineVariant, shadow, scrim, inverseSurface, onInverseSurface, inversePrimary;

  static ParsedColorScheme fromJson(const Value& json);
  Value toJson() const;
  friend bool operator==(const ParsedColorScheme&, const ParsedColorScheme&) = default;
};

struct ParsedCustomColors {
  std::optional<std::string> success, onSuccess, glowPrimary, onGlowPrimary, glowSecondary, onGlowSecondary;
  std::optional<std::string> accentText1, accentText2, surfaceVariantBorder, interactiveElementBorder;

  static ParsedCustomColors fromJson(const Value& json);
  Value toJson() const;
  friend bool operator==(const ParsedCustomColors&, const ParsedCustomColors&) = default;
};

struct ParsedTypography {
  std::optional<std::string> fontFamily;

  static ParsedTypography fromJson(const Value& json);
  Value toJson() const;
  friend bool operator==(const ParsedTypography&, const ParsedTypography&) = default;
};

struct ParsedComponentStyles {
  std::optional<double> cardBorderRadius;
  std::optional<double> cardElevation;
  std::optional<std::string> cardBorderColor;
  std::optional<double> cardBorderWidth;
  std::optional<std::string> cardBackgroundColor;
  std::optional<double> cardBackgroundColorOpacity;
  std::optional<double> buttonBorderRadius;
  std::optional<double> inputFieldBorderRadius;
  std::optional<std::string> inputFieldFocusedBorderColor;
  std::optional<std::string> inputFieldEnabledBorderColor;

  static ParsedComponentStyles fromJson(const Value& json);
  Value toJson() const;
  friend bool operator==(const ParsedComponentStyles&, const ParsedComponentStyles&) = default;
};

struct ParsedOverlayPadding {
  std::optional<double> top, bottom, left, right;

  static ParsedOverlayPadding fromJson(const Value& json);
  Value toJson() const;
  friend bool operator==(const ParsedOverlayPadding&, const ParsedOverlayPadding&) = default;
};

struct ParsedHomeScreenTheme {
  std::optional<std::string> backgroundImageAsset;
  std::optional<std::string> overlayImageAsset;
  std::optional<std::string> overlayAlignment;
  std::optional<double> overlayWidthFactor;
  std::optional<double> overlayHeightFactor;
  std::optional<double> overlayAspectRatio;
  std::optional<ParsedOverlayPadding> overlayPadding;
  std::optional<double> overlayMaxWidth;
  std::optional<double> overlayMaxHeight;

  static ParsedHomeScreenTheme fromJson(const Value& json);
  Value toJson() const;
  friend bool operator==(const ParsedHomeScreenTheme&, const ParsedHomeScreenTheme&) = default;
};

struct ParsedScreenSpecificTheme {
  std::optional<std::string> backgroundImageAsset;

  static ParsedScreenSpecificTheme fromJson(const Value& json);
  Value toJson() const;
  friend bool operator==(const ParsedScreenSpecificTheme&, const ParsedScreenSpecificTheme&) = default;
};

struct ParsedThemeData {
  std::string name;
  std::optional<std::string> author;
  std::optional<std::string> version;
  std::optional<std::string> description;
  bool isDark = true;
  ParsedColorScheme colorScheme;
  std::optional<ParsedCustomColors> customColors;
  std::optional<ParsedTypography> typography;
  std::optional<ParsedComponentStyles> componentStyles;
  std::optional<ParsedHomeScreenTheme> homeScreen;
  std::optional<ParsedScreenSpecificTheme> walletScreen, identityScreen, marketplaceScreen, audiospaceScreen,
      microblogScreen, messagesScreen, timestampScreen, addressBookScreen;

  // TypeError when `json` is no object, a required member is missing or a
  // member has the wrong kind.
  static ParsedThemeData fromJson(const Value& json);
  Value toJson() const;
  friend bool operator==(const ParsedThemeData&, const ParsedThemeData&) = default;
};

// The colour of a colour text: six hexadecimal digits (with or without a
// leading "#") are opaque; eight carry their alpha first; a text of 6 or 7
// characters gets "ff" put in front, then the first "#" is removed wherever
// it stands, and the rest is read as one hexadecimal number whose low 32
// bits are ARGB (so "#FFF" is 0x00000FFF, fully transparent). FormatError
// for an empty rest, any other character, or more than 16 digits.
Color hexToColor(std::string_view text);

}  // namespace qm::ui
