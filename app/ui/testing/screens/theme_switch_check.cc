#include "app/ui/testing/screens/theme_switch_check.h"

#include <optional>
#include <utility>

#include <QtWidgets/QWidget>

#include "app/ui/style/applied_theme.h"
#include "app/ui/style/theme_follower.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/welcome_theme.h"

namespace qm::ui::screens {

namespace {

// The widget children of `widget`, in their order.
std::vector<QWidget*> widgetChildren(const QWidget* widget) {
  std::vector<QWidget*> out;
  for (QObject* child : widget->children()) {
    if (child->isWidgetType()) out.push_back(static_cast<QWidget*>(child));
  }
  return out;
}

void collect(QWidget* widget, std::vector<int>& place, ShotThemes& out) {
  if (std::shared_ptr<const Theme> own = ownThemeOf(widget)) out.own.push_back({place, std::move(own)});
  const std::vector<QWidget*> children = widgetChildren(widget);
  for (std::size_t i = 0; i < children.size(); ++i) {
    place.push_back(static_cast<int>(i));
    collect(children[i], place, out);
    place.pop_back();
  }
}

QWidget* at(QWidget* window, const std::vector<int>& place) {
  QWidget* widget = window;
  for (int index : place) {
    const std::vector<QWidget*> children = widgetChildren(widget);
    if (index >= static_cast<int>(children.size())) return nullptr;
    widget = children[static_cast<std::size_t>(index)];
  }
  return widget;
}

// The built-in theme whose colours `theme` has (whatever form of it the
// scene applies), or none.
std::optional<BuiltInTheme> builtInOf(const Theme& theme) {
  for (BuiltInTheme builtIn : kBuiltInThemes) {
    if (builtInThemeData(builtIn)->colors == theme.colors) return builtIn;
  }
  return std::nullopt;
}

BuiltInTheme oppositeOf(BuiltInTheme theme) {
  switch (theme) {
    case BuiltInTheme::light: return BuiltInTheme::blueDarkOne;
    case BuiltInTheme::blueDarkOne: return BuiltInTheme::light;
    case BuiltInTheme::retroLight: return BuiltInTheme::retroDark;
    case BuiltInTheme::retroDark: return BuiltInTheme::retroLight;
  }
  return BuiltInTheme::light;
}

}  // namespace

ShotThemes shotThemesOf(QWidget* window) {
  ShotThemes out;
  out.application = applicationTheme();
  std::vector<int> place;
  collect(window, place, out);
  return out;
}

std::shared_ptr<const Theme> otherBrightness(const std::shared_ptr<const Theme>& theme) {
  if (theme == nullptr || theme->colors == welcomeTheme()->colors) return theme;
  const std::optional<BuiltInTheme> builtIn = builtInOf(*theme);
  const BuiltInTheme other =
      builtIn ? oppositeOf(*builtIn) : theme->isDark() ? BuiltInTheme::light : BuiltInTheme::blueDarkOne;
  // In the form the scene applies: a built-in theme as it is (its own text
  // sizes), its desktop form, or that with the shared component settings,
  // as the application has it. Every form the application shows has the
  // same faces and sizes, so only the colours change at run time.
  const std::shared_ptr<const Theme> raw = builtInThemeData(other);
  if (!theme->compactDensity) return raw;
  const std::shared_ptr<const Theme> shown = applicationThemeFor(*raw);
  return theme->expansionTile == shown->expansionTile ? shown : desktopTheme(*raw);
}

std::vector<std::string> applyShotThemes(QWidget* window, const ShotThemes& themes) {
  std::vector<std::string> problems;
  applyApplicationTheme(themes.application);
  for (const ShotThemes::Own& own : themes.own) {
    if (QWidget* widget = at(window, own.place)) {
      applyWindowTheme(widget, own.theme);
    } else {
      problems.push_back("the scene started in another theme has no widget where a theme of its own was");
    }
  }
  return problems;
}

}  // namespace qm::ui::screens
