#pragma once

// A stop in steps: an object that owns several running things (actors,
// listeners, ports, databases) stops them one step at a time, and a step
// that fails leaves none of the later ones out. A step left out would leave
// what it stops running past the object that owned it: an actor's timer, a
// listener that reaches into freed memory, a port that keeps a worker
// alive. So each step runs whatever an earlier one did, every failure is
// handed to the caller to tell, and the first is kept for the caller to
// judge (to fail with it, or only to log it).
//
// The steps run in their order, one at a time, each once the one before has
// ended, on the loop of the stop's caller.

#include <exception>
#include <functional>
#include <string>
#include <vector>

#include "platform/async/future.h"

namespace qm {

// One step of a stop: its name, for the log and for tests, and its work.
struct StopStep {
  std::string name;
  std::function<Future<void>()> run;
};

// Told of a step that failed: its name and its error.
using StopStepFailed = std::function<void(const std::string& step, const std::exception_ptr& error)>;
// Told of each step as it begins (tests: what it throws is that step's
// failure, so a test can make any step fail).
using StopStepBegun = std::function<void(const std::string& step)>;

// Runs `steps` in order, each once the one before has ended however it
// ended. A step fails when its work throws or its future fails; `failed`,
// when given, is then called with the step's name and error, and the next
// step runs all the same (what `failed` throws is dropped). `begun`, when
// given, is called with each step's name before its work. Completes, never
// failing, with the first failure, or null when every step succeeded.
Future<std::exception_ptr> runStopSteps(std::vector<StopStep> steps, StopStepFailed failed,
                                        StopStepBegun begun = nullptr);

}  // namespace qm
