#pragma once

// The lane of agent payments: the first stage of every pay call and the send
// after every owner's yes run through it one at a time, in the order they
// were queued, so each stage has written its call-log entry before the next
// one reads the log (two calls with one request_id never both pay, and each
// decision counts every earlier pending payment). A failed action fails only
// its own future; the lane goes on with the next.

#include <exception>
#include <functional>
#include <utility>

#include "platform/async/future.h"

namespace qm::app::agent {

// Appends `action` to the chain whose tail is `lane` and makes `lane` the new
// tail. The action starts once every earlier action has finished, however
// it finished; its result or failure completes the returned future. `lane`
// may be empty (nothing queued yet).
template <class T>
Future<T> queued(Future<void>& lane, std::function<Future<T>()> action) {
  Completer<T> result;
  Completer<void> finished;
  Future<void> previous = lane;
  lane = finished.future();
  [](Future<void> previous, std::function<Future<T>()> action, Completer<T> result,
     Completer<void> finished) -> Future<void> {
    if (previous.valid()) {
      try {
        co_await previous;
      } catch (...) {
        // An earlier failure belongs to its own caller.
      }
    }
    try {
      Future<T> running = action();
      if constexpr (std::is_void_v<T>) {
        co_await running;
        result.complete();
      } else {
        T value = co_await running;
        result.complete(std::move(value));
      }
    } catch (...) {
      result.completeError(std::current_exception());
    }
    finished.complete();
  }(std::move(previous), std::move(action), result, finished);
  return result.future();
}

}  // namespace qm::app::agent
