// The root's views on Qt's offscreen platform over a real controller on the
// user-interface loop: a first run shows the stand-in welcome, its one
// answer (a new identity) is given by a click, and the window reaches the
// application.

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "app/services/startup/startup_test_support.h"
#include "app/ui/root/app_root_model.h"
#include "app/ui/root/root_views.h"
#include "app/ui/testing/ui_test_environment.h"
#include "app/ui/testing/wait_until.h"

namespace qm::ui {
namespace {

TEST(RootViews, TheWelcomeAnsweredOnAFirstRunReachesTheApplication) {
  app::testing::StartupRig rig(&testing::uiLoop());
  rig.waitWith = [](const std::function<bool()>& done) { testing::waitUntil(done, std::chrono::seconds(60)); };
  rig.storeNodeConfig();
  rig.make();
  AppRootModel model(*rig.controller, AppRootModel::Hooks{});
  {
    RootHost host(model);
    host.resize(960, 600);
    host.show();
    ASSERT_EQ(host.current()->objectName(), "startupProgress");
    model.start();
    ASSERT_TRUE(testing::waitUntil([&host] { return host.current()->objectName() == "welcome"; },
                                   std::chrono::seconds(30)));
    auto* create = host.current()->findChild<QPushButton*>("welcomeCreate");
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->text(), "Create a new vault");
    create->click();
    ASSERT_TRUE(testing::waitUntil([&host] { return host.current()->objectName() == "application"; },
                                   std::chrono::seconds(60)));
    EXPECT_TRUE(rig.controller->providers().has_value());
  }
  rig.run(rig.controller->shutdown());
}

}  // namespace
}  // namespace qm::ui
