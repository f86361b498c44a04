#pragma once

// A label's text role with a weight or a colour of its own. The applied
// theme sets a role's font and colour again whenever the theme changes (and
// when the label moves under a window with a theme of its own); the weight
// and the colour given here are put back after each such change, the colour
// read from the theme then in effect.

#include <optional>

#include "app/ui/style/theme_colour.h"
#include "app/ui/theme/theme.h"

class QWidget;

namespace qm::ui {

// `italic` keeps the text slanted in the same way.
void setTextLook(QWidget* widget, TextRole role, std::optional<int> weight, ThemeColour colour = nullptr,
                 bool italic = false);

}  // namespace qm::ui
