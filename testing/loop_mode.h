#pragma once

// The two ways a loop runs its io_context, for the network tests that run once
// on each: polled by the loop itself (every worker), or in I/O-thread mode by a
// thread of the loop's own (the user-interface loop), where every Asio call
// must go through ioDispatch and is checked in debug builds.

#include <memory>
#include <string>

#include "platform/async/event_loop.h"

namespace qm::testing {

enum class LoopMode { polled, ioThread };

// A loop with a virtual clock in `mode`.
inline std::unique_ptr<EventLoop> makeVirtualLoop(LoopMode mode) {
  EventLoop::Options options;
  options.virtualClock = true;
  options.ioThread = mode == LoopMode::ioThread;
  return std::make_unique<EventLoop>(options);
}

// "Polled" or "IoThread", for the names of parameterised tests.
inline std::string loopModeName(LoopMode mode) { return mode == LoopMode::ioThread ? "IoThread" : "Polled"; }

}  // namespace qm::testing
