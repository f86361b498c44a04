#include "app/ui/style/applied_theme.h"

#include <unordered_map>

#include <QtCore/QEvent>
#include <QtGui/QFont>
#include <QtWidgets/QAbstractItemView>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QWidget>

#include "app/ui/style/fonts.h"
#include "app/ui/style/style_parts.h"
#include "app/ui/style/theme_style.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/desktop_tokens.h"

namespace qm::ui {

namespace {

constexpr double kDisabledText = 0.38;

struct Applied {
  std::shared_ptr<const Theme> application;
  std::unordered_map<const QWidget*, std::shared_ptr<const Theme>> windows;
  ThemeStyle* style = nullptr;
};

Applied& applied() {
  static Applied state;
  return state;
}

void ensureStyle() {
  Applied& state = applied();
  if (state.style != nullptr && QApplication::style() == state.style) return;
  registerInterfaceFonts();
  state.style = new ThemeStyle();
  QApplication::setStyle(state.style);
}

void restyle(QWidget* widget) { detail::applyOwnSettings(widget); }

void restyleTree(QWidget* root) {
  restyle(root);
  for (QWidget* child : root->findChildren<QWidget*>()) restyle(child);
}

}  // namespace

namespace detail {

void applyOwnSettings(QWidget* widget) {
  if (widget->property(kTextRoleProperty).isValid()) applyTextRole(widget);
  if (auto* field = qobject_cast<QLineEdit*>(widget)) {
    const auto theme = themeOf(field);
    QPalette palette = field->palette();
    palette.setColor(QPalette::PlaceholderText,
                     qcolor(theme->inputDecoration.hintColor.value_or(theme->colors.onSurfaceVariant)));
    field->setPalette(palette);
    if (field->hasFrame()) field->setTextMargins(6, 0, 6, 0);
  } else if (auto* view = qobject_cast<QAbstractItemView*>(widget)) {
    // Lists stand on the sidebar's colour, where the tokens' hover and
    // selection fills are made to show.
    const DesktopTokens tokens = DesktopTokens::of(*themeOf(view));
    QPalette palette = view->palette();
    palette.setColor(QPalette::Base, qcolor(tokens.sidebar));
    palette.setColor(QPalette::AlternateBase, qcolor(tokens.sidebar));
    view->setPalette(palette);
  }
}

}  // namespace detail

QColor qcolor(Color color) { return QColor::fromRgba(color.argb()); }

QPalette paletteFor(const Theme& theme) {
  const ColorScheme& s = theme.colors;
  QPalette p;
  auto all = [&p](QPalette::ColorRole role, Color colour) { p.setColor(role, qcolor(colour)); };
  all(QPalette::Window, theme.windowBackground);
  all(QPalette::WindowText, s.onSurface);
  all(QPalette::Base, s.surfaceContainerLowest);
  all(QPalette::AlternateBase, s.surfaceContainerLow);
  all(QPalette::Text, s.onSurface);
  all(QPalette::Button, s.surfaceContainerHigh);
  all(QPalette::ButtonText, s.onSurface);
  all(QPalette::BrightText, s.onError);
  all(QPalette::Highlight, s.primary);
  all(QPalette::HighlightedText, s.onPrimary);
  all(QPalette::PlaceholderText, s.onSurfaceVariant);
  all(QPalette::Link, s.primary);
  all(QPalette::LinkVisited, s.tertiary);
  all(QPalette::ToolTipBase, s.inverseSurface);
  all(QPalette::ToolTipText, s.onInverseSurface);
  all(QPalette::Light, s.surfaceBright);
  all(QPalette::Midlight, s.surfaceContainerHighest);
  all(QPalette::Mid, s.outlineVariant);
  all(QPalette::Dark, s.outline);
  all(QPalette::Shadow, s.shadow);
  for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
    p.setColor(QPalette::Disabled, role, qcolor(s.onSurface.withOpacity(kDisabledText)));
  }
  return p;
}

QFont applicationFontFor(const Theme& theme) { return fontFor(theme.text[TextRole::bodyMedium], theme); }

void applyApplicationTheme(std::shared_ptr<const Theme> theme) {
  ensureStyle();
  applied().application = std::move(theme);
  const Theme& t = *applied().application;
  QApplication::setPalette(paletteFor(t));
  const QFont font = applicationFontFor(t);
  if (!(QApplication::font() == font)) QApplication::setFont(font);
  // Qt tells the windows only once its event loop has been entered; before
  // (start-up, tests) the windows are told here.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->palette().resolveMask() == 0 && window->palette() != QApplication::palette()) {
      QEvent change(QEvent::ApplicationPaletteChange);
      QCoreApplication::sendEvent(window, &change);
    }
    if (window->font().resolveMask() == 0 && !(window->font() == QApplication::font())) {
      QEvent change(QEvent::ApplicationFontChange);
      QCoreApplication::sendEvent(window, &change);
    }
  }
  for (QWidget* widget : QApplication::allWidgets()) {
    if (applied().windows.count(widget->window()) == 0) restyle(widget);
  }
}

void applyWindowTheme(QWidget* window, std::shared_ptr<const Theme> theme) {
  ensureStyle();
  Applied& state = applied();
  if (!theme) {
    state.windows.erase(window);
    window->setPalette(QPalette());
    window->setFont(QFont());
    restyleTree(window);
    return;
  }
  if (state.windows.count(window) == 0) {
    QObject::connect(window, &QObject::destroyed, [window] { applied().windows.erase(window); });
  }
  state.windows[window] = theme;
  window->setPalette(paletteFor(*theme));
  window->setFont(applicationFontFor(*theme));
  restyleTree(window);
}

std::shared_ptr<const Theme> applicationTheme() {
  if (applied().application) return applied().application;
  static const std::shared_ptr<const Theme> fallback = desktopTheme(*blueDarkOneTheme());
  return fallback;
}

std::shared_ptr<const Theme> ownThemeOf(const QWidget* window) {
  auto it = applied().windows.find(window);
  return it == applied().windows.end() ? nullptr : it->second;
}

std::shared_ptr<const Theme> themeOf(const QWidget* widget) {
  if (widget != nullptr) {
    const Applied& state = applied();
    if (!state.windows.empty()) {
      auto it = state.windows.find(widget->window());
      if (it != state.windows.end()) return it->second;
    }
  }
  return applicationTheme();
}

}  // namespace qm::ui
