#pragma once

// The accessibility lint: walks the accessible interfaces under a widget and
// lists every control a person can focus that has no accessible name (a
// screen reader would announce it as nothing but its role).

#include <string>
#include <vector>

class QWidget;

namespace qm::ui::testing {

// One line per focusable control without a name: its role, class and object
// name. Empty when every control is named. Hidden controls are skipped.
std::vector<std::string> unnamedControls(QWidget* root);

}  // namespace qm::ui::testing
