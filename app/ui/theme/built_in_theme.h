#pragma once

// `BuiltInTheme`: the four themes the application carries, in the order of
// the theme list, and the theme each one gives.
//
// Every built-in theme uses the Material 3 variant, leaves the font family
// at the application's default and sets the fallback families of
// `defaultFontFallbacks()`. The colour roles their tables leave open follow
// `completeScheme`'s rule.

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/ui/theme/theme.h"

namespace qm::ui {

enum class BuiltInTheme { blueDarkOne = 0, retroDark = 1, retroLight = 2, light = 3 };

inline constexpr std::array<BuiltInTheme, 4> kBuiltInThemes = {BuiltInTheme::blueDarkOne, BuiltInTheme::retroDark,
                                                              BuiltInTheme::retroLight, BuiltInTheme::light};

// The enumeration name: "blueDarkOne", "retroDark", "retroLight", "light".
std::string_view builtInThemeName(BuiltInTheme theme);
// The English display name: "Blue Dark One", "Retro Dark", "Retro Light",
// "Light" (the theme list shows the catalogue's).
std::string_view builtInThemeDisplayName(BuiltInTheme theme);

// The value whose enumeration name equals `id` exactly, else the value whose
// display name does, else none.
std::optional<BuiltInTheme> builtInThemeById(std::string_view id);

// The value's theme (one shared instance per value).
std::shared_ptr<const Theme> builtInThemeData(BuiltInTheme theme);

std::shared_ptr<const Theme> blueDarkOneTheme();
std::shared_ptr<const Theme> retroDarkTheme();
std::shared_ptr<const Theme> retroTheme();
std::shared_ptr<const Theme> lightTheme();

}  // namespace qm::ui
