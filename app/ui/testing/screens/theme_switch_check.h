#pragma once

// The screenshot program's check that a change of theme at run time leaves
// a screen as a fresh start in the new theme paints it: each scene is shot
// as it is, then built again started in a theme of the other brightness
// (every theme it applies replaced as it applies it), shown, and switched
// into the themes it was shot in as the application switches; the two
// pictures must be the same.

#include <memory>
#include <string>
#include <vector>

class QWidget;

namespace qm::ui {
struct Theme;
}

namespace qm::ui::screens {

// The themes a shown scene was shot in: the application's, and each
// widget's own (its window's, or one the scene gave a part) by the widget's
// place in the window's tree.
struct ShotThemes {
  struct Own {
    std::vector<int> place;  // child indices from the window down
    std::shared_ptr<const Theme> theme;
  };
  std::shared_ptr<const Theme> application;
  std::vector<Own> own;
};
ShotThemes shotThemesOf(QWidget* window);

// The theme a scene shot in `theme` is started in: the built-in theme of
// the other brightness (Light and Blue Dark One, Retro Light and Retro Dark;
// any other theme by its brightness), in the same form (as it is, or the
// desktop form). The welcome theme, which no change of theme reaches,
// stays.
std::shared_ptr<const Theme> otherBrightness(const std::shared_ptr<const Theme>& theme);

// Applies `themes` to `window`, a scene built as the one they were shot in:
// the application's theme to the whole application, each own theme to the
// widget at its place. One line per place the window does not have.
std::vector<std::string> applyShotThemes(QWidget* window, const ShotThemes& themes);

}  // namespace qm::ui::screens
