/*
 * Derives the shown theme from the manager's current one each time it is needed and stores none
 * here. The listener captures `this`, so the destructor must remove it.
 */
#include "app/ui/style/theme_follower.h"

#include "app/ui/style/applied_theme.h"
#include "app/ui/style/motion.h"
#include "app/ui/style/theme_change.h"
#include "app/ui/theme/desktop_theme.h"
#include "app/ui/theme/shared_component_themes.h"
#include "app/ui/theme/theme_manager.h"

namespace qm::ui {

std::shared_ptr<const Theme> applicationThemeFor(const Theme& chosen) {
  return withSharedComponentThemes(*desktopTheme(chosen));
}

ThemeFollower::ThemeFollower(std::shared_ptr<ThemeManager> manager, QWidget* window)
    : manager_(std::move(manager)), window_(window) {
  applyApplicationTheme(applicationThemeFor(*manager_->currentTheme()));
  listener_ = manager_->addListener([this] { follow(); });
}

ThemeFollower::~ThemeFollower() { manager_->removeListener(listener_); }

void ThemeFollower::follow() {
  // Captured by value below, so the closure owns its theme and does not read the manager again.
  const auto theme = applicationThemeFor(*manager_->currentTheme());
  ThemeChange::run(window_.data(), [theme] { applyApplicationTheme(theme); }, motionReduced());
}

}  // namespace qm::ui
