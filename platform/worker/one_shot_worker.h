#pragma once

// A one-shot worker: one computation on a thread of its own, with an event
// loop of its own, whose single result (or error) comes back to the loop
// that asked as a completed Future. The thread has ended by the time the
// future completes.
//
// The function and its arguments are copied (or moved) into the worker when
// it starts, so the worker never shares memory with its caller; pass plain
// values. The function may return a value or a Future of one; a Future is
// run to completion on the worker's loop (a real clock: the worker's own
// time never comes from the caller's virtual clock).
//
// While the worker runs, the caller's loop counts it as outside work, so a
// virtual clock does not jump ahead of it. When the caller's loop is
// destroyed first, the result is dropped and the thread ends on its own.

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"

namespace qm {

namespace worker_detail {

template <class T>
struct Unwrap {
  using type = T;
  static constexpr bool kFuture = false;
};
template <class T>
struct Unwrap<Future<T>> {
  using type = T;
  static constexpr bool kFuture = true;
};

template <class T>
struct Outcome {
  std::mutex mutex;
  std::thread thread;
  std::optional<std::conditional_t<std::is_void_v<T>, detail::Unit, T>> value;
  std::exception_ptr error;
};

template <class T>
Future<T> awaitOutcome(Future<void> arrived, EventLoop::ExternalWork work, std::shared_ptr<Outcome<T>> outcome) {
  co_await arrived;
  work.release();
  {
    std::lock_guard lock(outcome->mutex);
    if (outcome->thread.joinable()) outcome->thread.join();
  }
  if (outcome->error) std::rethrow_exception(outcome->error);
  if constexpr (std::is_void_v<T>) {
    co_return;
  } else {
    co_return std::move(*outcome->value);
  }
}

}  // namespace worker_detail

// Runs fn(args...) once on a new thread with its own event loop; the result
// or the error as a Future of the calling thread's loop (StateError at once
// when the thread has none).
template <class F, class... Args>
auto runOneShotWorker(F fn, Args... args)
    -> Future<typename worker_detail::Unwrap<std::invoke_result_t<F&, Args&...>>::type> {
  using Raw = std::invoke_result_t<F&, Args&...>;
  using T = typename worker_detail::Unwrap<Raw>::type;
  EventLoop& caller = EventLoop::currentOrThrow();
  auto outcome = std::make_shared<worker_detail::Outcome<T>>();
  Completer<void> arrived;
  LoopHandle home = caller.handle();
  EventLoop::ExternalWork work = caller.beginExternalWork();

  auto body = [outcome, arrived, home, fn = std::move(fn), args = std::make_tuple(std::move(args)...)]() mutable {
    {
      EventLoop loop;
      try {
        if constexpr (worker_detail::Unwrap<Raw>::kFuture) {
          Raw pending = std::apply(fn, args);
          if constexpr (std::is_void_v<T>) {
            loop.runUntilComplete(pending);
            outcome->value.emplace();
          } else {
            outcome->value.emplace(loop.runUntilComplete(pending));
          }
        } else if constexpr (std::is_void_v<T>) {
          std::apply(fn, args);
          outcome->value.emplace();
        } else {
          outcome->value.emplace(std::apply(fn, args));
        }
      } catch (...) {
        outcome->error = std::current_exception();
      }
    }
    // The completer belongs to the caller's loop: complete it there.
    const bool delivered = home.post([arrived]() mutable { arrived.complete(); });
    if (!delivered) {
      std::lock_guard lock(outcome->mutex);
      if (outcome->thread.joinable()) outcome->thread.detach();
    }
  };
  {
    std::lock_guard lock(outcome->mutex);
    outcome->thread = std::thread(std::move(body));
  }
  return worker_detail::awaitOutcome<T>(arrived.future(), std::move(work), outcome);
}

}  // namespace qm
