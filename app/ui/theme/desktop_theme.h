#pragma once

// The desktop form of a theme: smaller text, compact controls, flat bars and
// cards, the desktop tokens and the desktop's page transitions.

#include <memory>

#include "app/ui/theme/theme.h"

namespace qm::ui {

// A copy of `base` with: the fifteen text styles at the desktop sizes
// (pixels; titles 600, label large 500, the others keeping their weight;
// letter spacing 0); one compact button style (label large, padding 12 by 0,
// height at least 30, corner 6) merged over the four button kinds so that it
// wins; icon buttons of 18; freshly derived DesktopTokens replacing any the
// base carried; a flat app bar of 44 with a hairline in `border`; flat
// outlined cards of radius 8; dense list rows and fields; dialogs of radius
// 10; dividers in `border`; tooltips after 500 ms; compact density and the
// desktop page transitions.
std::shared_ptr<const Theme> desktopTheme(const Theme& base);

}  // namespace qm::ui
