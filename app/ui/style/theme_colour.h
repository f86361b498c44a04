#pragma once

// `ThemeColour`: a colour named by where a theme keeps it (the scheme's
// error colour, the tokens' muted text, either at an opacity) rather than by
// its value. Whatever holds one looks it up again in the theme in effect
// each time it draws or the theme changes, so a change of theme at run time
// leaves no colour of the old theme behind. A colour that reads the same in
// every theme (a status green, white over a picture) is `fixed`.
//
// There is deliberately no conversion from a QColor: a value taken from a
// theme once is exactly what a change of theme leaves behind. An empty one
// (`nullptr`) names no colour: what is given one keeps the colour it has.
//
// Copies are cheap (one shared function).

#include <cstddef>
#include <functional>
#include <memory>
#include <type_traits>
#include <vector>

#include <QtCore/QString>
#include <QtGui/QColor>
#include <QtGui/QPalette>

#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/theme/theme.h"

class QWidget;

namespace qm::ui {

class ThemeColour {
 public:
  using Pick = std::function<QColor(const Theme&)>;

  // A role of the theme's colour scheme (`&ColorScheme::error`).
  ThemeColour(Color ColorScheme::*role);  // NOLINT(google-explicit-constructor): reads as the role it names
  // One of the desktop tokens (`&DesktopTokens::mutedText`).
  ThemeColour(Color DesktopTokens::*token);  // NOLINT(google-explicit-constructor)
  // Whatever `pick` takes from a theme (a button style's foreground, a
  // mixture of two roles).
  template <class F, class = std::enable_if_t<std::is_invocable_r_v<QColor, const F&, const Theme&> &&
                                              !std::is_same_v<std::decay_t<F>, ThemeColour>>>
  ThemeColour(F pick)  // NOLINT(google-explicit-constructor): a lambda reads as the colour it picks
      : pick_(std::make_shared<const Pick>(std::move(pick))) {}
  // No colour.
  ThemeColour(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  ThemeColour() = default;

  // The same colour in every theme.
  static ThemeColour fixed(const QColor& colour);

  // This colour with its alpha multiplied by `opacity` (0..1).
  ThemeColour atOpacity(double opacity) const;
  // This colour fully opaque.
  ThemeColour opaque() const;

  // Whether this names a colour.
  explicit operator bool() const { return pick_ != nullptr; }

  // The colour in `theme` (an invalid QColor when this names none).
  QColor of(const Theme& theme) const;
  QColor operator()(const Theme& theme) const { return of(theme); }
  // The colour in the theme in effect for `widget` (themeOf).
  QColor in(const QWidget* widget) const;

 private:
  std::shared_ptr<const Pick> pick_;
};

// Gives `widget` the style sheet `sheet` with its %1, %2, … replaced by
// `colours` (written #AARRGGBB), looked up in the widget's theme now and
// after every change of it. A later call replaces the style sheet.
void setThemedStyleSheet(QWidget* widget, const QString& sheet, std::vector<ThemeColour> colours);

// Sets each role of `roles` on `widget`'s palette (in every colour group)
// to its colour, looked up in the widget's theme now and after every change
// of it. A later call replaces them.
void setThemedPalette(QWidget* widget, std::vector<std::pair<QPalette::ColorRole, ThemeColour>> roles);

}  // namespace qm::ui
