/*
 * Maps each built-in theme to its two names and its shared theme object, and finds a theme again
 * from either name. It also holds the base that a built-in theme starts from before its own
 * component settings are applied. The lookup by id compares against what the two name functions
 * return, so a renamed string changes what is accepted.
 */
#include "app/ui/theme/built_in_theme.h"

#include "app/ui/theme/built_in_parts.h"

namespace qm::ui {

std::string_view builtInThemeName(BuiltInTheme theme) {
  switch (theme) {
    case BuiltInTheme::blueDarkOne:
      return "blueDarkOne";
    case BuiltInTheme::retroDark:
      return "retroDark";
    case BuiltInTheme::retroLight:
      return "retroLight";
    case BuiltInTheme::light:
      return "light";
  }
  // Reached only by a value outside the enumeration, such as a cast integer 7; builtInThemeData
  // falls back to the same theme, so name and theme agree.
  return "blueDarkOne";
}

std::string_view builtInThemeDisplayName(BuiltInTheme theme) {
  switch (theme) {
    case BuiltInTheme::blueDarkOne:
      return "Blue Dark One";
    case BuiltInTheme::retroDark:
      return "Retro Dark";
    case BuiltInTheme::retroLight:
      return "Retro Light";
    case BuiltInTheme::light:
      return "Light";
  }
  return "Blue Dark One";
}

std::optional<BuiltInTheme> builtInThemeById(std::string_view id) {
  // Enumeration names are tried for all themes before any display name. The match is
  // case-sensitive: "light" is found here, "Light" only in the second loop.
  for (BuiltInTheme theme : kBuiltInThemes) {
    if (builtInThemeName(theme) == id) return theme;
  }
  for (BuiltInTheme theme : kBuiltInThemes) {
    if (builtInThemeDisplayName(theme) == id) return theme;
  }
  return std::nullopt;
}

std::shared_ptr<const Theme> builtInThemeData(BuiltInTheme theme) {
  switch (theme) {
    case BuiltInTheme::blueDarkOne:
      return blueDarkOneTheme();
    case BuiltInTheme::retroDark:
      return retroDarkTheme();
    case BuiltInTheme::retroLight:
      return retroTheme();
    case BuiltInTheme::light:
      return lightTheme();
  }
  return blueDarkOneTheme();
}

namespace detail {

Theme builtInBase(const PartialColorScheme& scheme, Color window, Color textColor,
                  std::optional<Color> labelLargeColor) {
  Theme theme;
  theme.colors = completeScheme(scheme);
  theme.useMaterial3 = true;
  theme.fontFallbacks = defaultFontFallbacks();
  theme.windowBackground = window;
  theme.text = defaultTextTheme();
  for (TextStyle& style : theme.text.styles) {
    style.color = textColor;
    style.fallbacks = defaultFontFallbacks();
  }
  // Must follow the loop, which would otherwise overwrite this colour with `textColor`.
  if (labelLargeColor) theme.text[TextRole::labelLarge].color = *labelLargeColor;
  theme.legacyButton = legacyButtonFor(theme.colors);
  return theme;
}

OutlineBorder outline(double width, Color color) { return OutlineBorder{BorderSide{color, width}, 8}; }

}  // namespace detail

}  // namespace qm::ui
