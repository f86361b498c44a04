#pragma once

// A value bound to the running asynchronous task.
//
// TaskLocal<T>::runWith(value, body) calls body() with the value bound; body
// usually starts a Future coroutine. Everything started while the binding is
// in place sees it: the coroutine itself (after every resumption), the
// coroutines it starts and awaits, the timers, microtasks and future callbacks
// it schedules. Tasks started outside it do not, even when they run while it
// is suspended, and even when they are woken up by something it does.
//
// How: the bindings form an immutable context. A coroutine that suspends on a
// future, timer, mutex or stream remembers the context current at that point
// and reinstalls it when it resumes; callbacks keep the context of the code
// that registered them.

#include <atomic>
#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

#include "platform/async/task_node.h"

namespace qm {

namespace detail {
inline std::uint64_t nextTaskLocalKey() {
  static std::atomic<std::uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}
}  // namespace detail

template <class T>
class TaskLocal {
 public:
  TaskLocal() : key_(detail::nextTaskLocalKey()) {}
  TaskLocal(const TaskLocal&) = delete;
  TaskLocal& operator=(const TaskLocal&) = delete;

  // The value bound in the running task, or null when it has none. The pointer
  // stays valid while the running task keeps its binding (do not keep it across
  // a suspension).
  const T* get() const {
    for (const detail::TaskContext* c = detail::currentContext().get(); c != nullptr; c = c->parent.get()) {
      if (c->key == key_) return static_cast<const T*>(c->value.get());
    }
    return nullptr;
  }
  bool isBound() const { return get() != nullptr; }

  // Calls body() with `value` bound (shadowing an outer binding of this
  // TaskLocal) and returns what it returns.
  template <class F>
  auto runWith(T value, F&& body) const -> std::invoke_result_t<F&> {
    auto context = std::make_shared<detail::TaskContext>();
    context->key = key_;
    context->value = std::make_shared<const T>(std::move(value));
    context->parent = detail::currentContext();
    detail::ContextScope scope(std::move(context));
    return body();
  }

 private:
  std::uint64_t key_;
};

// Runs body() with no task-local bindings at all, e.g. to start a background
// task that must not inherit the caller's.
template <class F>
auto runDetachedFromTaskLocals(F&& body) -> std::invoke_result_t<F&> {
  detail::ContextScope scope(nullptr);
  return body();
}

}  // namespace qm
