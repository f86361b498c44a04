// The desktop shell in its window before any of its screens is connected:
// the places of the toolbar and sidebar, the pane area, and the menu bar
// with its Go menu open, in Light and Blue Dark One, in English and in
// Arabic (right to left).

#include <QtGui/QAction>
#include <QtGui/QGuiApplication>
#include <QtGui/QWindow>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>

#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/services/startup/startup_controller.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/kit/main_window.h"
#include "app/ui/root/app_root_model.h"
#include "app/ui/root/root_views.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/theme_follower.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/testing/screens/scene.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/theme/built_in_theme.h"

namespace qm::ui::screens {
namespace {

constexpr QSize kShellSize(1152, 656);

// A root over a controller that has not started, in one language. As the
// running program does, the theme and the direction are the application's
// while the scene lasts, so the menus' popups follow them too.
struct ShellSceneParts {
  ShellSceneParts(const std::string& language, std::shared_ptr<const Theme> theme)
      : locale(nullptr, [language] { return std::vector<std::string>{sceneLanguage(language)}; }),
        previousTheme(applicationTheme()),
        previousDirection(QGuiApplication::layoutDirection()) {
    // The scene's language itself, pseudo-locales too, which the language
    // settings do not offer.
    const l10n::Locale shown = l10n::Locale::parse(sceneLanguage(language));
    locale.resolve({shown}, {shown});
    model.setAppLocale(&locale);
    applyApplicationTheme(std::move(theme));
    QGuiApplication::setLayoutDirection(sceneDirection(language));
  }
  ~ShellSceneParts() {
    applyApplicationTheme(previousTheme);
    QGuiApplication::setLayoutDirection(previousDirection);
  }
  l10n::AppLocale locale;
  std::shared_ptr<const Theme> previousTheme;
  Qt::LayoutDirection previousDirection;
  app::StartupController controller{app::StartupController::Options{}};
  AppRootModel model{controller, AppRootModel::Hooks{}};
};

// The menu of the bar titled `title`, or null.
QAction* menuTitled(QMenuBar* bar, const QString& title) {
  for (QAction* action : bar->actions()) {
    if (action->menu() != nullptr && action->text() == title) return action;
  }
  return nullptr;
}

SceneInstance shellScene(bool dark, const std::string& language) {
  sceneNoLanguageChange(kMenuOpen);
  auto parts =
      std::make_shared<ShellSceneParts>(language, applicationThemeFor(dark ? *blueDarkOneTheme() : *lightTheme()));
  auto window = std::make_unique<MainWindow>(SnackQueue::create());
  window->setWindowTitle(QStringLiteral("Quillmoor"));
  window->setRoot(new ShellHost(parts->model, window.get()));
  // The menu opens over a window on the screen: show it here, then open the
  // Go menu and wait until it is drawn.
  window->resize(kShellSize);
  window->show();
  QWidget* shown = window.get();
  sceneWaitUntil("the window to be exposed",
                 [shown] { return shown->windowHandle() != nullptr && shown->windowHandle()->isExposed(); });
  const l10n::AppLocalizations t(parts->locale.catalogue());
  if (QAction* go = menuTitled(window->menuBar(), QString::fromStdString(t.menuGo()))) {
    window->menuBar()->setActiveAction(go);
    QMenu* menu = go->menu();
    sceneWaitUntil("the Go menu to show", [menu] {
      return menu->isVisible() && menu->windowHandle() != nullptr && menu->windowHandle()->isExposed();
    });
  }
  return SceneInstance{{parts}, std::move(window)};
}

std::vector<std::string> checkShell(const QImage& image, QWidget* top) {
  std::vector<std::string> problems;
  auto* window = static_cast<MainWindow*>(top);
  const QColor background = window->palette().color(QPalette::Window);
  // The pane area, away from the open menu.
  const QPoint paneArea(window->width() / 2, window->height() - 20);
  const std::string problem = testing::colourProblem(image, paneArea, background, "pane area");
  if (!problem.empty()) problems.push_back(problem);
  bool menuOpen = false;
  for (QAction* action : window->menuBar()->actions()) {
    if (action->menu() != nullptr && action->menu()->isVisible()) menuOpen = true;
  }
  if (!menuOpen) problems.push_back("the Go menu is not open");
  return problems;
}

}  // namespace

std::vector<Scene> shellScenes() {
  std::vector<Scene> scenes;
  for (bool dark : {false, true}) {
    for (const char* language : sceneLanguages()) {
      const std::string name = std::string("shell-") + (dark ? "dark-" : "light-") + language;
      scenes.push_back(Scene{name, kShellSize, [dark, language] { return shellScene(dark, language); }, checkShell});
    }
  }
  return scenes;
}

}  // namespace qm::ui::screens
