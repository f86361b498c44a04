// The contact screens read the directory the way start-up provides it: as
// its stand-in interface with the real directory service behind it. The
// add-contact page's directory search is driven through the page the route
// makes, over the real directory service and a scripted coordinator.

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/services/directory_service.h"
#include "app/services/people_coordinator_test_support.h"
#include "app/services/startup/later_services.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/people/add_contact_view.h"
#include "app/ui/people/people_routes.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/testing/wait_until.h"
#include "platform/host/preferences.h"

namespace qm::ui {
namespace people_routes_test {

inline l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// Start-up's directory: the stand-in with a real service behind it (or
// none, as the inert one).
class HeldDirectory final : public app::DirectoryService {
 public:
  explicit HeldDirectory(std::shared_ptr<app::identity_services::DirectoryService> real) : real_(std::move(real)) {}
  Future<void> initialize(std::string) override { return makeReadyFuture(); }
  std::shared_ptr<app::identity_services::DirectoryService> service() const override { return real_; }

 private:
  std::shared_ptr<app::identity_services::DirectoryService> real_;
};

enum class Provided { standInWithService, realDirectly, inertStandIn, nothing };

TEST(PeopleRoutesTest, DirectorySearchReachesTheDirectoryStartUpProvides) {
  struct Case {
    const char* name;
    Provided provided;
    bool reachesDirectory;
  };
  const Case cases[] = {
      {"the stand-in start-up provides, the real directory behind it", Provided::standInWithService, true},
      {"the real directory provided directly", Provided::realDirectly, true},
      {"an inert stand-in", Provided::inertStandIn, false},
      {"no directory", Provided::nothing, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    host::InMemoryPreferences preferences;
    auto people = std::make_shared<app::identity_services::testing::ScriptedCoordinator>();
    app::p2p_service::DirectoryBrowseResult answer;
    answer.entries.push_back({"12D3KooWAda", "Ada", std::string("Counts things")});
    answer.totalCount = 1;
    people->browseAnswer = answer;
    auto real = std::make_shared<app::identity_services::DirectoryService>(people, preferences);
    Services services;
    switch (c.provided) {
      case Provided::standInWithService:
        services.provide<app::DirectoryService>(std::make_shared<HeldDirectory>(real));
        break;
      case Provided::realDirectly: services.provide<app::identity_services::DirectoryService>(real); break;
      case Provided::inertStandIn:
        services.provide<app::DirectoryService>(std::make_shared<HeldDirectory>(nullptr));
        break;
      case Provided::nothing: break;
    }
    ShellRoutes routes;
    connectPeopleScreens(routes, PeoplePageParts{services, SnackHandle(), english, nullptr});
    ASSERT_TRUE(routes.addContact);
    Navigator navigator(AnyRoute(Route<NoResult>{"root", nullptr, nullptr}));
    Lifetime life;
    std::unique_ptr<Page> page = routes.addContact().page(PageContext{navigator, life.ref()});
    auto* widgetPage = dynamic_cast<WidgetPage*>(page.get());
    ASSERT_NE(widgetPage, nullptr);
    auto* view = dynamic_cast<AddContactView*>(widgetPage->widget());
    ASSERT_NE(view, nullptr);
    Future<void> searching = view->model().searchDirectory("ada");
    ASSERT_TRUE(testing::waitUntil([&] { return searching.isCompleted(); }));
    EXPECT_EQ(people->browses.size(), c.reachesDirectory ? 1U : 0U);
    if (c.reachesDirectory) {
      ASSERT_EQ(view->model().results().size(), 1U);
      EXPECT_EQ(view->model().results()[0].displayName, "Ada");
      EXPECT_EQ(people->browses[0].second, std::optional<std::string>("ada"));
    } else {
      EXPECT_TRUE(view->model().results().empty());
    }
  }
}

}  // namespace people_routes_test
}  // namespace qm::ui
