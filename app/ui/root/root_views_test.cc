// The root's views on Qt's offscreen platform over a real controller on the
// user-interface loop: a first run shows the welcome flow in the welcome
// theme, a new identity is chosen with clicks (the terms first), and the
// window reaches the application in its own theme.

#include <gtest/gtest.h>

#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>

#include "app/services/startup/startup_test_support.h"
#include "app/ui/root/app_root_model.h"
#include "app/ui/root/root_views.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/theme/welcome_theme.h"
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
    EXPECT_EQ(themeOf(&host), welcomeTheme());
    auto* create = host.current()->findChild<QPushButton*>("welcomeCreate");
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->text(), "Create a new vault");
    EXPECT_FALSE(create->isEnabled());
    auto* terms = host.current()->findChild<QCheckBox*>("welcome-terms");
    ASSERT_NE(terms, nullptr);
    terms->click();
    create = host.current()->findChild<QPushButton*>("welcomeCreate");
    ASSERT_NE(create, nullptr);
    ASSERT_TRUE(create->isEnabled());
    create->click();
    ASSERT_TRUE(testing::waitUntil([&host] { return host.current()->objectName() == "application"; },
                                   std::chrono::seconds(60)));
    EXPECT_TRUE(rig.controller->providers().has_value());
    EXPECT_NE(themeOf(&host), welcomeTheme());
  }
  rig.run(rig.controller->shutdown());
}

}  // namespace
}  // namespace qm::ui
