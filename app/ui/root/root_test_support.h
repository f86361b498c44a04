#pragma once

// The set-up the root's widget tests share: a start-up rig of a returning
// user (a stored node configuration and identity, the stand-in worker) and
// the window that reaches the application over a root model.

#include <chrono>
#include <functional>

#include "app/services/startup/startup_test_support.h"
#include "app/ui/kit/main_window.h"
#include "app/ui/root/app_root_model.h"
#include "app/ui/root/root_views.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/widgets/app_lock_gate.h"

namespace qm::ui::testing {

// Readies `rig` for a returning user's start: every wait up to a minute, the
// stand-in worker, a stored node configuration and identity. The caller
// adds what else it needs and then makes the rig.
inline void prepareReturningStart(app::testing::StartupRig& rig) {
  rig.waitWith = [](const std::function<bool()>& done) { EXPECT_TRUE(waitUntil(done, std::chrono::seconds(60))); };
  rig.fakeWorker = true;
  rig.storeNodeConfig();
  rig.storeIdentity();
}

// The application as the window shows it.
struct OpenedApplication {
  RootHost* host = nullptr;
  // Whether the window reached the application within a minute.
  bool reached = false;
  // The lock gate around the application and the shell in it; null while
  // not reached.
  AppLockGate* gate = nullptr;
  ShellHost* shell = nullptr;
};

// Puts a root host over `model` into `window` sized `width` by `height`,
// shows it, starts the model and waits up to a minute for the application.
inline OpenedApplication openApplication(MainWindow& window, AppRootModel& model, int width, int height) {
  OpenedApplication opened;
  auto* host = new RootHost(model);
  opened.host = host;
  window.setRoot(host);
  window.resize(width, height);
  window.show();
  model.start();
  opened.reached =
      waitUntil([host] { return host->current()->objectName() == "application"; }, std::chrono::seconds(60));
  if (!opened.reached) return opened;
  opened.gate = dynamic_cast<AppLockGate*>(host->current());
  if (opened.gate != nullptr) opened.shell = dynamic_cast<ShellHost*>(opened.gate->page());
  return opened;
}

}  // namespace qm::ui::testing
