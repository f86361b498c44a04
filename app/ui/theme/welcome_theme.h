#pragma once

// The fixed theme of the first-run screens (the start-up screen, the welcome
// flow and the restore summary), whatever theme the user chose.

#include <cstdint>
#include <memory>

#include "app/ui/theme/theme.h"

namespace qm::ui {

inline constexpr std::uint32_t kWelcomeSeed = 0xFF3B67E8;
inline constexpr std::uint32_t kWelcomeSurface = 0xFF0A0E1A;

// A scheme's colour roles as a theme's: the tonal-spot scheme of `seed` at
// standard contrast, dark or light.
ColorScheme schemeFromSeed(std::uint32_t seed, Brightness brightness);

// The dark tonal-spot scheme of the welcome seed with surface replaced by
// 0xFF0A0E1A, the window in that surface, font "Inter" with the default
// fallbacks, Material 3. One shared instance.
std::shared_ptr<const Theme> welcomeTheme();

}  // namespace qm::ui
