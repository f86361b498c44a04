#pragma once

// What the four built-in themes share: the base every column of their table
// starts from. Internal to the theme folder.

#include <optional>

#include "app/ui/theme/theme.h"

namespace qm::ui::detail {

// A theme from a scheme: roles completed, the type scale in `textColor`
// (label large in `labelLargeColor` when given) with the default fallbacks,
// window background `window`, the legacy button setting, Material 3.
Theme builtInBase(const PartialColorScheme& scheme, Color window, Color textColor,
                  std::optional<Color> labelLargeColor);

// An outline border of the given width, colour and radius 8.
OutlineBorder outline(double width, Color color);

}  // namespace qm::ui::detail
