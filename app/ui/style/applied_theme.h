#pragma once

// The theme applied to Qt: to the whole application, or to one window that
// keeps a theme of its own (the first-run screens use the welcome theme
// whatever the choice).
//
// Applying a theme sets the application's (or the window's) palette and
// font from it, installs `ThemeStyle` once (Fusion beneath, drawing buttons,
// fields, cards, chips, focus rings, collapsible rows and tooltips from the
// theme), and restyles the widgets that carry a text role. Views that paint
// themselves read `themeOf(widget)` when they paint; what a widget takes
// from its theme and keeps (a colour set on its palette, a style sheet, a
// tinted picture) it takes through `followTheme`, so that a change of theme
// at run time leaves the widget as a fresh start in the new theme would.
//
// Use on the Qt thread.

#include <functional>
#include <memory>
#include <string_view>

#include <QtGui/QColor>
#include <QtGui/QPalette>

#include "app/ui/theme/theme.h"

class QWidget;
class QFont;

namespace qm::ui {

QColor qcolor(Color color);

// The palette of a theme: window from its window background, base and
// alternate base from the lowest surface levels, button from
// surfaceContainerHigh, text from onSurface, highlight from primary and
// onPrimary, placeholder from onSurfaceVariant, links from primary, tooltips
// from inverseSurface and onInverseSurface, mid and dark from outlineVariant
// and outline; disabled text at 38 %.
QPalette paletteFor(const Theme& theme);

// The application's font of a theme: its family (Inter when it names none)
// with the fallback faces, at the body-medium size.
QFont applicationFontFor(const Theme& theme);

// Makes `theme` the application's.
void applyApplicationTheme(std::shared_ptr<const Theme> theme);
// Makes `theme` the theme of `window` (a top-level widget) and everything in
// it, whatever the application's is; null gives the window back to the
// application's theme.
void applyWindowTheme(QWidget* window, std::shared_ptr<const Theme> theme);

// The theme in effect for `widget`: its window's own, else the
// application's, else the desktop form of Blue Dark One. Never null.
std::shared_ptr<const Theme> themeOf(const QWidget* widget);
// The application's theme, or the default above.
std::shared_ptr<const Theme> applicationTheme();
// The theme `window` keeps of its own (applyWindowTheme), or null.
std::shared_ptr<const Theme> ownThemeOf(const QWidget* window);

// Calls `apply` now, and again after every theme applied that reaches
// `widget` (the application's, unless the widget's window keeps one of its
// own; its window's), until `widget` is destroyed. `apply` takes from
// `themeOf(widget)` what the widget keeps and should touch only `widget`.
// A later call for the same widget and `slot` replaces the earlier one, so
// a view that picks a colour by its state may call it on every render.
void followTheme(QWidget* widget, std::string_view slot, std::function<void()> apply);

namespace detail {
// From now on every theme applied is `replace(theme)` instead; null stops
// it. For the screenshot program's check of a change of theme at run time,
// which starts each screen in another theme than its own.
using ThemeReplacement = std::function<std::shared_ptr<const Theme>(const std::shared_ptr<const Theme>&)>;
void replaceAppliedThemes(ThemeReplacement replace);
}  // namespace detail

}  // namespace qm::ui
