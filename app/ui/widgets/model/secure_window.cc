#include "app/ui/widgets/model/secure_window.h"

#include <utility>

namespace qm::ui {
namespace {

int holders = 0;

std::function<Future<void>()>& platformStep() {
  static std::function<Future<void>()> step;
  return step;
}

Future<void> runPlatformStep() {
  if (auto& step = platformStep()) return step();
  return makeReadyFuture();
}

}  // namespace

Future<void> SecureWindow::acquire() {
  holders += 1;
  if (holders == 1) return runPlatformStep();
  return makeReadyFuture();
}

Future<void> SecureWindow::release() {
  if (holders == 0) return makeReadyFuture();
  holders -= 1;
  if (holders == 0) return runPlatformStep();
  return makeReadyFuture();
}

int SecureWindow::count() { return holders; }

void SecureWindow::setPlatformStep(std::function<Future<void>()> step) { platformStep() = std::move(step); }

}  // namespace qm::ui
