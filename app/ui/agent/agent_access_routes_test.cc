// The agent access page as the shell opens it: the settings pane's Agents
// category over the registry's agent access service, and without one.

#include <gtest/gtest.h>

#include <memory>

#include <QtWidgets/QApplication>
#include <QtWidgets/QPushButton>

#include "app/agent/agent_access_service.h"
#include "app/models/console_line.h"
#include "app/services/secure_storage_service.h"
#include "app/services/startup/later_services.h"
#include "app/services/wallet_policy_service.h"
#include "app/ui/agent/agent_access_routes.h"
#include "app/ui/agent/agent_access_view.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/testing/wait_until.h"
#include "platform/host/in_memory_secure_storage.h"
#include "platform/host/preferences.h"

namespace qm::ui {
namespace agent_access_routes_test {

// Passed as the parts' formats function, so each call builds a fresh object. The catalogue is
// dereferenced unchecked, which makes "en" a required one.
inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// The start-up's interface over a real service, or over none.
class StartupAccess final : public app::AgentAccessService {
 public:
  // A null service is allowed and gives a start-up that is registered but has nothing to offer.
  // The page factory asks only for service(); the other methods return fixed results.
  explicit StartupAccess(std::shared_ptr<app::agent::AgentAccessService> service) : service_(std::move(service)) {}
  std::shared_ptr<app::agent::AgentAccessService> service() const override { return service_; }
  bool isRunning() const override { return false; }
  Future<void> load() override { return makeReadyFuture(); }
  Future<void> start() override { return makeReadyFuture(); }

 private:
  std::shared_ptr<app::agent::AgentAccessService> service_;
};

struct Opened {
  std::unique_ptr<Navigator> navigator;
  // Looks at the top page, so it must be read before another page is pushed. The static cast
  // relies on that page being a WidgetPage, as both branches of the factory return.
  QWidget* widget() const { return static_cast<WidgetPage*>(navigator->top().page())->widget(); }
};

// The page under test is the navigator's first one, so the depth starts at 1.
Opened open(const PageFactory& page) {
  Opened opened;
  opened.navigator = std::make_unique<Navigator>(AnyRoute(Route<NoResult>{"agents", page, nullptr}));
  return opened;
}

TEST(AgentAccessRoutes, TheAgentsCategoryOpensTheAccessPage) {
  Services registry;
  std::shared_ptr<host::InMemoryPreferences> preferences = std::make_shared<host::InMemoryPreferences>();
  // Handed to the keychain service below, and declared ahead of it so that it is destroyed later.
  host::InMemorySecureStorage secure;
  auto keychain = std::make_shared<app::SecureStorageService>(secure);
  auto service = app::agent::AgentAccessService::create(
      [] { return app::WalletPolicyService(nullptr); }, app::agent::DeviceAgentAccessStore(preferences, keychain),
      [](app::agent::AgentAccessService&) { return nullptr; });
  registry.provide<app::AgentAccessService>(std::make_shared<StartupAccess>(service));
  app::ConsoleCapture console;  // the page's load finds no databases open
  ShellRoutes routes;
  AgentAccessParts parts{registry, SnackHandle(), english};
  int activities = 0;
  parts.activity = [&activities](std::optional<std::string>) -> AnyRoute {
    ++activities;
    return Route<NoResult>{"activity", widgetPage([](const PageContext&) { return new QWidget(); }), nullptr};
  };
  // The parts are passed by copy, so the activity callback has to be set before this call.
  connectAgentAccess(routes, parts);
  ASSERT_EQ(routes.settingsScreens.count("agents"), 1u);
  Opened opened = open(routes.settingsScreens["agents"]);
  // The cast tells the real view from the page shown without a service, which is another widget
  // type.
  auto* view = dynamic_cast<AgentAccessView*>(opened.widget());
  ASSERT_NE(view, nullptr);
  view->show();
  QApplication::processEvents();
  // The service exists, yet the off card shows: preferences and keychain are new and nothing has
  // switched access on.
  EXPECT_TRUE(view->offCard()->isVisible());
  auto* activity = view->agentsSection()->findChild<QPushButton*>("agent-access-activity");
  ASSERT_NE(activity, nullptr);
  activity->click();
  EXPECT_EQ(activities, 1);
  // The click pushed the activity page over the access page, which makes two.
  EXPECT_EQ(opened.navigator->depth(), 2u);
  // Order matters: dropping the navigator lets the pages go, sending the deferred deletes finishes
  // widgets that Qt would otherwise delete from its event loop, and only then is the service
  // disposed of.
  opened.navigator.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  service->dispose();
}

// Covers the second way of having no service: the start-up object is registered, but its service()
// returns null.
TEST(AgentAccessRoutes, WithoutTheServiceOnlyTheOffCardShows) {
  Services registry;
  registry.provide<app::AgentAccessService>(std::make_shared<StartupAccess>(nullptr));
  ShellRoutes routes;
  connectAgentAccess(routes, AgentAccessParts{registry, SnackHandle(), english});
  // Opened through the standalone route this time, which uses the same page factory as the
  // settings category.
  Opened opened = open(agentAccessRoute(AgentAccessParts{registry, SnackHandle(), english}).page);
  QWidget* shown = opened.widget();
  // Not being the full view, while still having the expected object name, identifies the fallback
  // page.
  EXPECT_EQ(dynamic_cast<AgentAccessView*>(shown), nullptr);
  EXPECT_EQ(shown->objectName(), "agent-access");
  opened.navigator.reset();
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

}  // namespace agent_access_routes_test
}  // namespace qm::ui
