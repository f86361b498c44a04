// The main of every widget test program: one QApplication for the whole
// program (Qt allows one per process), the Fusion style, all the faces, and the
// user-interface loop in I/O-thread mode driven by Qt's event loop, as in the
// program. Without QT_QPA_PLATFORM the tests draw offscreen.

#include <gtest/gtest.h>

#include "app/ui/testing/ui_test_environment.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  return qm::ui::testing::runInUiEnvironment(argc, argv, [] { return RUN_ALL_TESTS(); });
}
