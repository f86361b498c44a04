#pragma once

// `LeaveGuard`: a page that may hold unsaved edits says whether it may be
// left. The pane that would drop it (a settings category replaced by
// another, the shell going back in its history) asks first and leaves only
// on yes; the page asks its owner itself (an unsaved-changes dialog).
// Pages implement it beside their `Page` base. Use on the user-interface
// loop's thread.

#include "platform/async/future.h"

namespace qm::ui {

class LeaveGuard {
 public:
  virtual ~LeaveGuard() = default;
  // Yes at once when nothing would be lost; otherwise the owner decides.
  virtual Future<bool> mayLeave() = 0;
};

}  // namespace qm::ui
