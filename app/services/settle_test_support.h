#pragma once

// Running a test's loop until a condition holds, for the rigs of the
// services' tests (wallet_bridge_test_support.h, p2p_coordinator_test_support.h).

#include <functional>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"

namespace qm::app::testing {

// Runs the loop until `done` holds: tasks, the workers' answers (the loop
// waits for a worker busy with what it was given before it moves its virtual
// clock) and timers in order; false when `limit` of virtual time passes or
// nothing is left that could make it hold.
inline bool settleUntil(EventLoop& loop, const std::function<bool()>& done, Duration limit = Duration::seconds(5)) {
  try {
    loop.runUntil(done, limit);
  } catch (const Error&) {
    // Out of time, or nothing left to run: the caller checks the outcome.
  }
  return done();
}

}  // namespace qm::app::testing
