#pragma once

// The pieces the first-run screens are drawn from (the welcome flow's steps
// and the restore summary), all in the fixed welcome theme: the centred
// column at most 460 wide, the top bar of the restore path, titles, leads,
// the full-width buttons 52 high, the small muted text, cards, notices,
// icon lines, the icon tile, the avatar and the emblem. Texts are plain
// text; none of these holds a rule of the flow.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <QtWidgets/QWidget>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include <cstdint>
#include <vector>

class QAbstractButton;
class QBoxLayout;
class QFont;
class QFrame;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace qm::ui {

struct Theme;

// Where the first-run screens read their words and formats: the language
// shown now (each call), English when left empty.
struct WelcomeWords {
  std::function<l10n::Catalogue()> catalogue;
  std::function<l10n::Formats()> formats;
  l10n::Catalogue words() const;
  l10n::Formats numbers() const;
};

namespace welcome {

inline constexpr int kColumnMaxWidth = 460;
inline constexpr int kButtonHeight = 52;

// The theme every first-run screen is drawn in.
const Theme& theme();
// The body text's font of that theme, at `weight` (400 regular, 600
// semi-bold).
QFont bodyFont(int weight = 400);

// A scrolling page whose content is a column centred at most 460 wide;
// returns the column's layout (the page is `host`'s only child).
QVBoxLayout* centredColumn(QWidget* host, QWidget** content = nullptr);

QLabel* title(const std::string& text, QWidget* parent);
QLabel* lead(const std::string& text, QWidget* parent);
// A lead text that labels `button` (a check box drawing only its mark): a
// click on the text ticks the box.
QLabel* choiceLead(const std::string& text, QAbstractButton* button, QWidget* parent);
QLabel* sub(const std::string& text, QWidget* parent);
// One line of `font` in `colour`, cut with an ellipsis when it does not fit.
QLabel* oneLine(const std::string& text, const QFont& font, const QColor& colour, QWidget* parent);
// A full-width button 52 high, label 16 points semi-bold; disabled without
// an action.
QPushButton* primary(const std::string& label, std::function<void()> action, QWidget* parent);
QPushButton* secondary(const std::string& label, std::function<void()> action, QWidget* parent);
QPushButton* textButton(const std::string& label, std::function<void()> action, QWidget* parent);
// A full-width button in the error colours.
QPushButton* danger(const std::string& label, std::function<void()> action, QWidget* parent);
// A rounded, bordered panel on the raised surface; returns the panel, its
// layout through `layout`.
QFrame* card(QWidget* parent, QVBoxLayout** layout);
// A rounded panel with a 13-point text: error colours, or the tertiary
// container colours.
QFrame* notice(const std::string& text, bool error, QWidget* parent);
// An 18-point icon in `colour` beside the text, with an optional muted
// second line.
QWidget* line(std::string_view icon, const QColor& colour, const std::string& text,
              const std::optional<std::string>& second, QWidget* parent);
// A 32 by 32 rounded square in the secondary container colour holding an
// 18-point icon.
QWidget* icon(std::string_view name, QWidget* parent);
// A circle of radius 22 with the picture, else the name's first character
// in upper case ("?" without a name).
QWidget* avatar(const std::optional<std::string>& name, const std::optional<std::vector<std::uint8_t>>& picture,
                QWidget* parent);
// The emblem, 96 by 96.
QWidget* emblem(QWidget* parent);
// The top bar of the restore path: back arrow, "Restore", two progress
// bars and "{step} of 2".
QWidget* top(const l10n::Catalogue& l10n, int step, bool backEnabled, std::function<void()> back, QWidget* parent);

}  // namespace welcome
}  // namespace qm::ui
