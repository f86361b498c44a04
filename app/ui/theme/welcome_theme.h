#pragma once

// The fixed theme of the first-run screens (the start-up screen, the welcome
// flow and the restore summary), whatever theme the user chose.

#include <cstdint>
#include <memory>

#include "app/ui/theme/theme.h"

namespace qm::ui {

inline constexpr std::uint32_t kWelcomeSeed = 0xFF3B67E8;
inline constexpr std::uint32_t kWelcomeSurface = 0xFF0A0E1A;

// The dark tonal-spot scheme of the welcome seed at standard contrast, every
// role as the reference package gives it.
ColorScheme welcomeScheme();

// The dark tonal-spot scheme of the welcome seed with surface replaced by
// 0xFF0A0E1A, the window in that surface, font "Inter" with the default
// fallbacks, Material 3. One shared instance.
std::shared_ptr<const Theme> welcomeTheme();

}  // namespace qm::ui
