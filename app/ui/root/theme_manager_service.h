#pragma once

// The theme manager as the start-up controller hands it to the screens: the
// application's `ThemeManager` behind the controller's least interface, so
// that the controller needs nothing of the user interface. Every change of
// the theme is passed on to the listeners of that interface.
//
// Use on the user-interface loop.

#include <cstdint>
#include <functional>
#include <memory>

#include "app/services/startup/later_services.h"
#include "app/ui/theme/theme_manager.h"
#include "platform/async/future.h"

namespace qm::host {
class Preferences;
}

namespace qm::ui {

class Services;

class ThemeManagerService final : public app::ThemeManager {
 public:
  // (Inside this class the base's name hides the application's manager's.)
  explicit ThemeManagerService(std::shared_ptr<ui::ThemeManager> manager);
  ~ThemeManagerService() override;
  ThemeManagerService(const ThemeManagerService&) = delete;
  ThemeManagerService& operator=(const ThemeManagerService&) = delete;

  const std::shared_ptr<ui::ThemeManager>& manager() const { return manager_; }

 private:
  std::shared_ptr<ui::ThemeManager> manager_;
  std::uint64_t listener_ = 0;
};

// The controller's theme step: `ThemeManager::init` over `preferences` (the
// saved choice applied), behind the interface above.
std::function<Future<std::shared_ptr<app::ThemeManager>>()> themeManagerFactory(
    std::shared_ptr<host::Preferences> preferences);

// The theme manager among the providers, or null when there is none or the
// controller was given a stand-in.
std::shared_ptr<ThemeManager> themeManagerOf(Services& services);

}  // namespace qm::ui
