#include "app/ui/testing/ui_test_environment.h"

#include "platform/log/errors.h"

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

}  // namespace qm::ui::testing
