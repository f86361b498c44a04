/*
 * Builds a scene's window around a page the caller supplies, and reports labels that do not fit.
 * Motion policy and theme are set for the whole application before the page is made, so a scene
 * built later replaces them for everything that reads them.
 */
#include "app/ui/testing/screens/themed_scene.h"

#include <utility>

#include <QtWidgets/QBoxLayout>

#include "app/ui/core/motion_policy.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/motion.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "app/ui/theme/welcome_theme.h"

namespace qm::ui::screens {

SceneInstance themedPageScene(BuiltInTheme themeId, const char* tag, std::shared_ptr<void> state,
                              const std::function<QWidget*(const std::function<l10n::Formats()>&)>& page) {
  auto policy = std::make_shared<MotionPolicy>();
  policy->setEnvironmentAsks(true);
  setApplicationMotionPolicy(policy);
  auto window = std::make_unique<QWidget>();
  window->setWindowTitle("Quillmoor");
  window->setAutoFillBackground(true);
  const auto theme = withSharedComponentThemes(*desktopTheme(*builtInThemeData(themeId)));
  applyApplicationTheme(theme);
  applyWindowTheme(window.get(), theme);
  if (sceneRightToLeft(tag)) window->setLayoutDirection(Qt::RightToLeft);
  auto* layout = new QVBoxLayout(window.get());
  layout->setContentsMargins(0, 0, 0, 0);
  // Called last, so the page is built with the policy, theme and formats already in place.
  layout->addWidget(page(sceneFormatsNow(tag)));
  SceneInstance instance;
  instance.keep.push_back(std::move(state));
  instance.window = std::move(window);
  return instance;
}

void applySceneTheme(QWidget* window, std::shared_ptr<const Theme> theme) {
  // Compares pointers, not colours: a copy of the welcome theme would reach the application too.
  if (theme != welcomeTheme()) applyApplicationTheme(theme);
  // Moved only here, since the line above still needs the pointer.
  applyWindowTheme(window, std::move(theme));
}

std::vector<std::string> clippedLabelProblems(const QImage& image, QWidget* window) {
  std::vector<std::string> problems;
  (void)image;
  for (const std::string& clipped : testing::clippedLabels(window)) problems.push_back("clipped: " + clipped);
  return problems;
}

}  // namespace qm::ui::screens
