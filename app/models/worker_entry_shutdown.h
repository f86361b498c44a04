#pragma once

// The end of a worker entry's shutdown, alike in both workers: the entry's
// own first steps, then its root actor, its actor system and its port, which
// closed lets the worker end. Each step runs whatever an earlier one did: a
// failed step is logged and the shutdown goes on, so the port still closes
// and the worker still ends however an earlier step ended.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/async/future.h"
#include "platform/async/stop_steps.h"

namespace qm {
class Logger;
namespace runtime {
class LocalActorSystem;
class LocalActorRef;
}  // namespace runtime
}  // namespace qm

namespace qm::app {

// Runs `first`, then stops `root` (when there is one) in `system`, shuts
// `system` down (when there is one) and calls `closePort`, each step
// whatever an earlier one did. A failed step is logged at INFO on `log` as
// `tag` + "⚠️  Shutdown error: " + its error; `tag` + "✅ Shutdown complete"
// only when none failed. `begun` is the steps' test hook (runStopSteps).
// Never fails. `system` and `root` must outlive the shutdown.
Future<void> shutDownWorkerEntry(std::vector<StopStep> first, runtime::LocalActorSystem* system,
                                 std::shared_ptr<runtime::LocalActorRef> root, std::function<void()> closePort,
                                 Logger& log, std::string tag, StopStepBegun begun);

}  // namespace qm::app
