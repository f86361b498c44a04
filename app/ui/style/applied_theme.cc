#include "app/ui/style/applied_theme.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include <QtCore/QEvent>
#include <QtCore/QPointer>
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
  detail::ThemeReplacement replace;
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

// What widgets take again from their theme on every change, in the order
// first given (so a run is the same on every change), by a number that
// stays with the slot when a later call replaces its function.
struct Follower {
  QPointer<QWidget> widget;
  std::string slot;
  std::function<void()> apply;
};

struct Followers {
  std::uint64_t next = 0;
  std::map<std::uint64_t, Follower> inOrder;
  std::unordered_map<const QWidget*, std::vector<std::uint64_t>> ofWidget;
};

Followers& followers() {
  static Followers state;
  return state;
}

void forget(const QWidget* widget) {
  Followers& all = followers();
  auto it = all.ofWidget.find(widget);
  if (it == all.ofWidget.end()) return;
  for (std::uint64_t id : it->second) all.inOrder.erase(id);
  all.ofWidget.erase(it);
}

// Runs the followers of the widgets `reached` selects. A follower may make
// or destroy widgets (a view making its rows again): those made now took
// the new theme as they were made, those gone are passed over.
template <class Reached>
void runFollowers(const Reached& reached) {
  std::vector<std::uint64_t> due;
  for (const auto& [id, follower] : followers().inOrder) {
    if (follower.widget != nullptr && reached(follower.widget.data())) due.push_back(id);
  }
  for (std::uint64_t id : due) {
    auto it = followers().inOrder.find(id);
    if (it == followers().inOrder.end() || it->second.widget == nullptr) continue;
    const std::function<void()> apply = it->second.apply;
    apply();
  }
}

// A widget's size can depend on its theme (a button's label weight): the
// layouts ask for the sizes again, as they would in a fresh start.
void restyle(QWidget* widget) {
  // Qt hands a new palette down past a widget with a style sheet of its own
  // (and so past everything in it): such a widget takes its parent's again
  // here, a parent before its children.
  if (widget->testAttribute(Qt::WA_StyleSheet) && !widget->isWindow()) {
    QEvent change(QEvent::ApplicationPaletteChange);
    QCoreApplication::sendEvent(widget, &change);
  }
  detail::applyOwnSettings(widget);
  widget->updateGeometry();
}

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

void replaceAppliedThemes(ThemeReplacement replace) { applied().replace = std::move(replace); }

void runOwnFollowers(QWidget* widget) {
  // A follower that sets a style sheet polishes its widget again.
  static std::vector<const QWidget*> running;
  if (std::find(running.begin(), running.end(), widget) != running.end()) return;
  auto it = followers().ofWidget.find(widget);
  if (it == followers().ofWidget.end()) return;
  const std::vector<std::uint64_t> ids = it->second;
  running.push_back(widget);
  for (std::uint64_t id : ids) {
    auto found = followers().inOrder.find(id);
    if (found == followers().inOrder.end()) continue;
    const std::function<void()> apply = found->second.apply;
    apply();
  }
  running.erase(std::find(running.begin(), running.end(), widget));
}

void reapplyOwnTree(QWidget* root) {
  std::vector<QPointer<QWidget>> tree{root};
  for (QWidget* child : root->findChildren<QWidget*>()) tree.emplace_back(child);
  for (const QPointer<QWidget>& widget : tree) {
    if (widget == nullptr) continue;
    applyOwnSettings(widget);
    runOwnFollowers(widget);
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
  if (applied().replace) theme = applied().replace(theme);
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
  // Each window's widgets in the order of their tree, parents first.
  for (QWidget* window : QApplication::topLevelWidgets()) {
    if (window->parentWidget() != nullptr) continue;
    if (applied().windows.count(window) == 0) restyle(window);
    for (QWidget* widget : window->findChildren<QWidget*>()) {
      if (applied().windows.count(widget->window()) == 0) restyle(widget);
    }
  }
  runFollowers([](const QWidget* widget) { return applied().windows.count(widget->window()) == 0; });
}

void applyWindowTheme(QWidget* window, std::shared_ptr<const Theme> theme) {
  ensureStyle();
  Applied& state = applied();
  if (theme && state.replace) theme = state.replace(theme);
  if (!theme) {
    state.windows.erase(window);
    window->setPalette(QPalette());
    window->setFont(QFont());
    restyleTree(window);
    runFollowers([window](const QWidget* widget) { return widget->window() == window; });
    return;
  }
  if (state.windows.count(window) == 0) {
    QObject::connect(window, &QObject::destroyed, [window] { applied().windows.erase(window); });
  }
  state.windows[window] = theme;
  window->setPalette(paletteFor(*theme));
  window->setFont(applicationFontFor(*theme));
  restyleTree(window);
  runFollowers([window](const QWidget* widget) { return widget->window() == window; });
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

void followTheme(QWidget* widget, std::string_view slot, std::function<void()> apply) {
  Followers& all = followers();
  auto& mine = all.ofWidget[widget];
  if (mine.empty()) QObject::connect(widget, &QObject::destroyed, [widget] { forget(widget); });
  bool replaced = false;
  for (std::uint64_t id : mine) {
    Follower& follower = all.inOrder.at(id);
    if (follower.slot == slot) {
      follower.apply = apply;
      replaced = true;
      break;
    }
  }
  if (!replaced) {
    const std::uint64_t id = all.next++;
    all.inOrder.emplace(id, Follower{widget, std::string(slot), apply});
    mine.push_back(id);
  }
  apply();
}

}  // namespace qm::ui
