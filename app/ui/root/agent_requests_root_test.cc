// The agent requests pane as the program's window opens it, over a real
// start-up controller on the user-interface loop: its empty view's button
// opens the agent access settings in the pane.

#include <gtest/gtest.h>

#include <string>

#include <QtWidgets/QPushButton>

#include "app/services/startup/startup_test_support.h"
#include "app/ui/kit/main_window.h"
#include "app/ui/root/app_root_model.h"
#include "app/ui/root/root_test_support.h"
#include "app/ui/root/root_views.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/testing/ui_test_environment.h"
#include "app/ui/testing/wait_until.h"

namespace qm::ui::agent_requests_root_test {

QWidget* visibleNamed(QWidget* root, const char* name) {
  for (auto* widget : root->findChildren<QWidget*>(name)) {
    if (widget->isVisible()) return widget;
  }
  return nullptr;
}

TEST(AgentRequestsRoot, TheEmptyViewsButtonOpensTheAgentAccessSettings) {
  app::testing::StartupRig rig(&testing::uiLoop());
  testing::prepareReturningStart(rig);
  rig.make();
  AppRootModel model(*rig.controller, AppRootModel::Hooks{});
  {
    MainWindow window(SnackQueue::create());
    const testing::OpenedApplication opened = testing::openApplication(window, model, 1280, 800);
    ASSERT_TRUE(opened.reached);
    ASSERT_NE(opened.shell, nullptr);
    opened.shell->shellModel().go("agent-requests");
    QPushButton* action = nullptr;
    ASSERT_TRUE(testing::waitUntil([&] {
      action = dynamic_cast<QPushButton*>(visibleNamed(opened.shell, "agentRequestsEmptyAction"));
      return action != nullptr;
    })) << "the empty view offers its button; shown: " << [&] {
      std::string shown;
      for (auto* w : opened.shell->findChildren<QWidget*>()) {
        if (w->isVisible() && w->objectName().startsWith("agentRequests")) shown += w->objectName().toStdString() + " ";
      }
      return shown;
    }() << "pane " << opened.shell->shellModel().currentKey();
    EXPECT_EQ(action->text(), "Connect an agent…") << "no agents yet";
    action->click();
    EXPECT_TRUE(testing::waitUntil([&] { return visibleNamed(opened.shell, "agent-access") != nullptr; }))
        << "the agent access settings open in the pane";
    EXPECT_EQ(opened.shell->shellModel().currentKey(), "agent-requests");
  }
  rig.run(rig.controller->shutdown());
}

}  // namespace qm::ui::agent_requests_root_test
