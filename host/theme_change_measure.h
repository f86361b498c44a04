#pragma once

// The theme-change measure of the benchmark build of the program
// (quillmoor_theme_change, run by scripts/theme-change under Xvfb): once the
// main window shows the prepared profile's wallet, the settings pane is
// opened on its appearance page and a theme row is pressed ten times (after
// one warm-up), each timed from the press to the first frame painted in the
// new theme; beside it, in the same run, ThemeManager::setBuiltIn on a
// manager nothing follows, and a bare repolish of the same window with its
// frame. Prints the medians and the ratio; then `done` is called with the
// exit status.

#include <functional>

class QWidget;

namespace qm::host {

void measureThemeChange(QWidget& window, std::function<void(int status)> done);

}  // namespace qm::host
