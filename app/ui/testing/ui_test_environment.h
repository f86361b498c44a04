#pragma once

// The user-interface loop of a widget test program, made by its main
// (main/ui_test_main.cc) on the Qt thread: a real clock, I/O-thread mode,
// driven by Qt's event loop.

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

}  // namespace qm::ui::testing
