#pragma once

// `SecureWindow`: a process-wide count of the screens that show secrets (an
// identity or wallet export) and hold the switch while they are visible. The
// platform step runs when the count turns from 0 to 1 and from 1 to 0.
//
// Neither X11 nor Wayland lets a window keep itself out of screen captures,
// so on this desktop the step does nothing: holding the switch changes only
// the count. A release without a holder does nothing; the count never goes
// below 0. Use on the user-interface loop's thread.

#include <functional>

#include "platform/async/future.h"

namespace qm::ui {

class SecureWindow {
 public:
  SecureWindow() = delete;

  // Adds a holder; runs the platform step when it is the first.
  static Future<void> acquire();
  // Removes a holder when there is one; runs the platform step when it was
  // the last.
  static Future<void> release();
  static int count();

  // Replaces the platform step (an empty function: the empty step again).
  // For a platform that can hide a window, and for tests.
  static void setPlatformStep(std::function<Future<void>()> step);
};

}  // namespace qm::ui
