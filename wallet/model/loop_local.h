#pragma once

// `loopLocal<T>()`: the one T of the event loop that runs on the calling
// thread, created on first use on that loop.
//
// The program runs three event loops on three threads of one process, and
// the wallet's shared tables (the script plugins, the script-type registries)
// belong to one loop each: a change made on one loop is never seen on
// another, and no lock is needed because a loop touches only its own.
//
// The value of a loop is found by the loop's address and its handle: when a
// loop dies and a new one is created at the same address, the new loop gets a
// fresh value. The values of dead loops are released on the next use on their
// thread, or when the thread ends. Loop thread only; StateError "No event loop
// on this thread" where there is none.

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/async/event_loop.h"

namespace qm::wallet {

template <class T>
T& loopLocal() {
  struct Slot {
    EventLoop* loop;
    LoopHandle handle;
    std::unique_ptr<T> value;
  };
  thread_local std::vector<Slot> slots;
  EventLoop& loop = EventLoop::currentOrThrow();
  for (Slot& slot : slots) {
    if (slot.loop == &loop && slot.handle.isAlive()) return *slot.value;
  }
  // Drop the values of loops that are gone (one of them may have lived at
  // this very address).
  std::erase_if(slots, [](const Slot& slot) { return !slot.handle.isAlive(); });
  slots.push_back(Slot{&loop, loop.handle(), std::make_unique<T>()});
  return *slots.back().value;
}

}  // namespace qm::wallet
