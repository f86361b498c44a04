#pragma once

// The complete theme of a theme pack.

#include <memory>

#include "app/ui/theme/theme.h"
#include "app/ui/theme/theme_pack_data.h"

namespace qm::ui {

// The font family of a pack that names none.
inline constexpr const char* kDefaultPackFontFamily = "Inter";

// The pack's theme: its brightness and 29 colour roles (the surface levels
// from surface), its extra colours as the only extension when it has the
// section, its font on all fifteen text styles in onBackground with the
// default fallbacks ("Inter" when it names none), cards, the three button
// kinds, input fields and the app bar from its component settings and
// roles, the window in background, Material 3. FormatError when a colour
// text does not parse; nothing else fails.
std::shared_ptr<const Theme> createThemeDataFromParsed(const ParsedThemeData& pack);

}  // namespace qm::ui
