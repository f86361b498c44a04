#pragma once

// The user-interface loop of a widget test program, made by its main
// (main/ui_test_main.cc) on the Qt thread: a real clock, I/O-thread mode,
// driven by Qt's event loop.

#include <functional>

namespace qm {
class EventLoop;
}

namespace qm::ui {
class QtLoopDriver;
}

namespace qm::ui::testing {

EventLoop& uiLoop();
QtLoopDriver& uiDriver();

// For the main: sets what the two functions above return.
void setUiEnvironment(EventLoop* loop, QtLoopDriver* driver);

// The main of a program that tests or measures the windows: makes the one
// application (offscreen unless QT_QPA_PLATFORM names a platform, with a
// runtime folder of its own, the Fusion style and every font face) and the
// user-interface loop that Qt's event loop drives, runs `run` with them in
// place and returns what it returns, once both are gone again.
int runInUiEnvironment(int& argc, char** argv, const std::function<int()>& run);

}  // namespace qm::ui::testing
