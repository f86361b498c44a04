#pragma once

// An asynchronous mutual-exclusion lock for coroutines of one loop.
//
//   auto guard = co_await mutex.lock();   // released when `guard` goes
//   auto done = mutex.synchronized([=] { return body(); });
//   co_await done;   // (see future.h on lambdas inside co_await)
//
// Waiters get the lock in order of arrival: unlock hands it straight to the
// first waiter (nobody can overtake it), which resumes as a microtask. The
// lock is not reentrant: locking it again from the task that holds it waits
// forever.

#include <coroutine>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/async/future.h"
#include "platform/async/task_node.h"

namespace qm {

namespace detail {

struct MutexState {
  bool locked = false;
  TaskList waiters;

  void unlock();
};

struct MutexAwaiter;

}  // namespace detail

class AsyncMutex {
 public:
  // Holds the lock; releasing it (or destroying the guard) unlocks. Movable.
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : state_(std::move(o.state_)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        state_ = std::move(o.state_);
      }
      return *this;
    }
    ~Guard() { unlock(); }

    bool ownsLock() const { return state_ != nullptr; }
    void unlock() {
      if (auto s = std::move(state_)) s->unlock();
    }

   private:
    friend class AsyncMutex;
    friend struct detail::MutexAwaiter;
    explicit Guard(std::shared_ptr<detail::MutexState> s) : state_(std::move(s)) {}
    std::shared_ptr<detail::MutexState> state_;
  };

  AsyncMutex() : state_(std::make_shared<detail::MutexState>()) {}
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  // `co_await mutex.lock()` gives a Guard once the lock is this task's. Taken
  // at once when the lock is free.
  detail::MutexAwaiter lock();

  // The guard when the lock is free now, else an empty guard.
  Guard tryLock() {
    if (state_->locked) return Guard();
    state_->locked = true;
    return Guard(state_);
  }

  bool isLocked() const { return state_->locked; }

  // Runs body() (returning a Future or a plain value) under the lock and
  // completes with its outcome; the lock is released when body fails too.
  template <class F>
  auto synchronized(F body) {
    using R = std::invoke_result_t<F&>;
    return runLocked<F, R>(state_, std::move(body));
  }

 private:
  template <class R>
  struct Unwrap {
    using type = R;
  };
  template <class U>
  struct Unwrap<Future<U>> {
    using type = U;
  };

  template <class F, class R>
  static Future<typename Unwrap<R>::type> runLocked(std::shared_ptr<detail::MutexState> state, F body);

  std::shared_ptr<detail::MutexState> state_;
};

namespace detail {

struct MutexAwaiter final : TaskNode {
  explicit MutexAwaiter(std::shared_ptr<MutexState> s) : state(std::move(s)) {}
  MutexAwaiter(MutexAwaiter&& o) noexcept : state(std::move(o.state)) {}
  ~MutexAwaiter() override {
    // Destroyed after the lock was handed over but before resuming: pass it on.
    if (granted && !taken && state) state->unlock();
  }

  bool await_ready() {
    if (!state->locked) {
      state->locked = true;
      granted = true;
      return true;
    }
    return false;
  }
  void await_suspend(std::coroutine_handle<> h) {
    loop = &EventLoop::currentOrThrow();
    handle = h;
    context = currentContext();
    state->waiters.pushBack(this);
  }
  AsyncMutex::Guard await_resume() {
    taken = true;
    return AsyncMutex::Guard(state);
  }
  void run() override {
    auto h = handle;
    ContextScope scope(std::move(context));
    h.resume();
  }

  std::shared_ptr<MutexState> state;
  std::coroutine_handle<> handle;
  ContextPtr context;
  bool granted = false;
  bool taken = false;
};

inline void MutexState::unlock() {
  if (TaskNode* next = waiters.popFront()) {
    // Ownership passes straight to the first waiter; `locked` stays set.
    static_cast<MutexAwaiter*>(next)->granted = true;
    next->loop->enqueueMicrotask(next);
  } else {
    locked = false;
  }
}

}  // namespace detail

inline detail::MutexAwaiter AsyncMutex::lock() { return detail::MutexAwaiter(state_); }

template <class F, class R>
Future<typename AsyncMutex::Unwrap<R>::type> AsyncMutex::runLocked(std::shared_ptr<detail::MutexState> state,
                                                                   F body) {
  auto guard = co_await detail::MutexAwaiter(state);
  if constexpr (std::is_same_v<R, void>) {
    body();
    co_return;
  } else if constexpr (std::is_same_v<typename Unwrap<R>::type, R>) {
    co_return body();
  } else {
    co_return co_await body();
  }
}

}  // namespace qm
