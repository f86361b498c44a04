/*
 * Sets up the Qt application and user-interface loop for a widget test program, runs the given
 * function and tears everything down. Two file-level pointers publish the loop and driver while
 * that function runs; outside that span the accessors throw StateError.
 */
#include "app/ui/testing/ui_test_environment.h"

#include <QtWidgets/QApplication>

#include "app/ui/kit/qt_loop_driver.h"
#include "app/ui/style/fonts.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "testing/private_runtime_folder.h"

namespace qm::ui::testing {

namespace {
EventLoop* gLoop = nullptr;
QtLoopDriver* gDriver = nullptr;
}  // namespace

EventLoop& uiLoop() {
  if (gLoop == nullptr) throw StateError("No user-interface loop: link the widget test main");
  return *gLoop;
}

QtLoopDriver& uiDriver() {
  if (gDriver == nullptr) throw StateError("No user-interface loop: link the widget test main");
  return *gDriver;
}

void setUiEnvironment(EventLoop* loop, QtLoopDriver* driver) {
  gLoop = loop;
  gDriver = driver;
}

int runInUiEnvironment(int& argc, char** argv, const std::function<int()>& run) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Declared before the application, so it is destroyed after it: locals go in reverse order,
  // driver, loop, application, folder.
  const qm::testing::PrivateRuntimeFolder runtime;
  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  // Every face at once, as the program has them soon after its start: the
  // windows draw every script.
  registerApplicationFonts();
  EventLoop::Options options;
  options.ioThread = true;
  EventLoop loop(options);
  QtLoopDriver driver(loop);
  setUiEnvironment(&loop, &driver);
  const int status = run();
  // Cleared while both objects still exist, so a later uiLoop() throws instead of returning a
  // dangling reference.
  setUiEnvironment(nullptr, nullptr);
  return status;
}

}  // namespace qm::ui::testing
