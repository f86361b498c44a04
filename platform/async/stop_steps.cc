#include "platform/async/stop_steps.h"

#include <utility>

namespace qm {

Future<std::exception_ptr> runStopSteps(std::vector<StopStep> steps, StopStepFailed failed, StopStepBegun begun) {
  std::exception_ptr first;
  for (const StopStep& step : steps) {
    std::exception_ptr failure;
    try {
      if (begun) begun(step.name);
      Future<void> running = step.run();
      co_await running;
    } catch (...) {
      failure = std::current_exception();
    }
    if (!failure) continue;
    if (!first) first = failure;
    if (!failed) continue;
    try {
      failed(step.name, failure);
    } catch (...) {
      // Telling of a failure never keeps a later step from running.
    }
  }
  co_return first;
}

}  // namespace qm
