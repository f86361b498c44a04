/*
 * Wraps the loaded theme manager in a service that the start-up step yields asynchronously, and
 * unwraps it for callers that need the full manager. The service listens to the manager for
 * exactly as long as it lives.
 */
#include "app/ui/root/theme_manager_service.h"

#include "app/ui/core/services.h"

namespace qm::ui {

namespace {

Future<std::shared_ptr<app::ThemeManager>> initThemeManager(std::shared_ptr<host::Preferences> preferences) {
  Future<std::shared_ptr<ThemeManager>> loading = ThemeManager::init(std::move(preferences));
  std::shared_ptr<ThemeManager> manager = co_await loading;
  co_return std::make_shared<ThemeManagerService>(std::move(manager));
}

}  // namespace

ThemeManagerService::ThemeManagerService(std::shared_ptr<ui::ThemeManager> manager) : manager_(std::move(manager)) {
  // The callback holds a bare `this`, and the manager is shared and may outlive this object, so
  // the destructor must remove it.
  listener_ = manager_->addListener([this] { notifyListeners(); });
}

ThemeManagerService::~ThemeManagerService() { manager_->removeListener(listener_); }

std::function<Future<std::shared_ptr<app::ThemeManager>>()> themeManagerFactory(
    std::shared_ptr<host::Preferences> preferences) {
  // Each call copies the captured pointer, so the factory can be called more than once.
  return [preferences = std::move(preferences)] { return initThemeManager(preferences); };
}

std::shared_ptr<ThemeManager> themeManagerOf(Services& services) {
  auto service = std::dynamic_pointer_cast<ThemeManagerService>(services.read<app::ThemeManager>());
  return service ? service->manager() : nullptr;
}

}  // namespace qm::ui
