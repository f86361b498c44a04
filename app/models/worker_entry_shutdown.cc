/*
 * Appends the common closing steps to the entry's own and runs the list in order, so the root
 * actor stops while its system still exists and the port closes last.
 */
#include "app/models/worker_entry_shutdown.h"

#include <exception>
#include <utility>

#include "platform/log/errors.h"
#include "platform/log/logger.h"
#include "runtime/actor_ref.h"
#include "runtime/actor_system.h"

namespace qm::app {

Future<void> shutDownWorkerEntry(std::vector<StopStep> first, runtime::LocalActorSystem* system,
                                 std::shared_ptr<runtime::LocalActorRef> root, std::function<void()> closePort,
                                 Logger& log, std::string tag, StopStepBegun begun) {
  std::vector<StopStep> steps = std::move(first);
  steps.push_back({"coordinator actor", [system, root] {
                     // Without a system or a root there is nothing to stop, and a ready future
                     // lets the step count as done.
                     return system && root ? system->stop(root) : makeReadyFuture();
                   }});
  steps.push_back({"actor system", [system] { return system ? system->shutdown() : makeReadyFuture(); }});
  steps.push_back({"receive port", [closePort] {
                     closePort();
                     return makeReadyFuture();
                   }});
  // Holds the logger by reference until the last step has ended, so the logger must outlive the
  // returned future.
  StopStepFailed failed = [&log, tag](const std::string&, const std::exception_ptr& error) {
    log.info(tag + "⚠️  Shutdown error: " + errorText(error));
  };
  Future<std::exception_ptr> stopping = runStopSteps(std::move(steps), failed, std::move(begun));
  const std::exception_ptr failure = co_await stopping;
  if (!failure) log.info(tag + "✅ Shutdown complete");
}

}  // namespace qm::app
