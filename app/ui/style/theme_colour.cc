/*
 * Keeps a colour as a shared function from a theme to a QColor and runs it only when of() or in()
 * is asked. Derived colours wrap the earlier function and leave it unchanged. The two setters
 * register callbacks through followTheme that look the colours up afresh on each run.
 */
#include "app/ui/style/theme_colour.h"

#include <algorithm>

#include <QtWidgets/QWidget>

#include "app/ui/style/applied_theme.h"
#include "app/ui/style/style_parts.h"

namespace qm::ui {

ThemeColour::ThemeColour(Color ColorScheme::*role)
    : pick_(std::make_shared<const Pick>([role](const Theme& theme) { return qcolor(theme.colors.*role); })) {}

ThemeColour::ThemeColour(Color DesktopTokens::*token)
    : pick_(std::make_shared<const Pick>(
          [token](const Theme& theme) { return qcolor(DesktopTokens::of(theme).*token); })) {}

ThemeColour ThemeColour::fixed(const QColor& colour) {
  return ThemeColour([colour](const Theme&) { return colour; });
}

ThemeColour ThemeColour::atOpacity(double opacity) const {
  if (!pick_) return {};
  return ThemeColour([pick = pick_, opacity](const Theme& theme) {
    QColor colour = (*pick)(theme);
    // Multiplies the alpha the colour already has: 0.5 at opacity 0.5 gives 0.25. The clamp keeps
    // opacities outside 0..1 within range.
    colour.setAlphaF(static_cast<float>(std::clamp(colour.alphaF() * opacity, 0.0, 1.0)));
    return colour;
  });
}

ThemeColour ThemeColour::opaque() const {
  if (!pick_) return {};
  return ThemeColour([pick = pick_](const Theme& theme) { return QColor((*pick)(theme).rgb()); });
}

QColor ThemeColour::of(const Theme& theme) const { return pick_ ? (*pick_)(theme) : QColor(); }

QColor ThemeColour::in(const QWidget* widget) const { return of(*themeOf(widget)); }

void setThemedStyleSheet(QWidget* widget, const QString& sheet, std::vector<ThemeColour> colours) {
  followTheme(widget, "style sheet", [widget, sheet, colours = std::move(colours)] {
    QString written = sheet;
    // Each arg() fills the lowest-numbered marker left, so the first colour goes to %1, the next
    // to %2.
    for (const ThemeColour& colour : colours) written = written.arg(colour.in(widget).name(QColor::HexArgb));
    // Setting a style sheet polishes the widget again: only when it changed.
    if (widget->styleSheet() == written) return;
    widget->setStyleSheet(written);
    // Must follow setStyleSheet, which puts back palettes from the last polish.
    detail::reapplyOwnTree(widget);
  });
}

void setThemedPalette(QWidget* widget, std::vector<std::pair<QPalette::ColorRole, ThemeColour>> roles) {
  followTheme(widget, "palette", [widget, roles = std::move(roles)] {
    // Starts from the current palette, so roles not listed keep their colours.
    QPalette palette = widget->palette();
    for (const auto& [role, colour] : roles) palette.setColor(role, colour.in(widget));
    widget->setPalette(palette);
  });
}

}  // namespace qm::ui
