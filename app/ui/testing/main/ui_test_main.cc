// The main of every widget test program: one QApplication for the whole
// program (Qt allows one per process), the Fusion style, all the faces, and the
// user-interface loop in I/O-thread mode driven by Qt's event loop, as in the
// program. Without QT_QPA_PLATFORM the tests draw offscreen.

#include <gtest/gtest.h>

#include <QtWidgets/QApplication>

#include "app/ui/kit/qt_loop_driver.h"
#include "app/ui/style/fonts.h"
#include "app/ui/testing/ui_test_environment.h"
#include "platform/async/event_loop.h"
#include "testing/private_runtime_folder.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const qm::testing::PrivateRuntimeFolder runtime;
  QApplication app(argc, argv);
  QApplication::setStyle(QStringLiteral("Fusion"));
  // Every face at once, as the program has them soon after its start: the
  // tests draw every script.
  qm::ui::registerApplicationFonts();
  int status = 0;
  {
    qm::EventLoop::Options options;
    options.ioThread = true;
    qm::EventLoop loop(options);
    qm::ui::QtLoopDriver driver(loop);
    qm::ui::testing::setUiEnvironment(&loop, &driver);
    status = RUN_ALL_TESTS();
    qm::ui::testing::setUiEnvironment(nullptr, nullptr);
  }
  return status;
}
