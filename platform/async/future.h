#pragma once

// Futures and completers of the event loop.
//
// A function returning Future<T> and using co_await/co_return is a coroutine
// that starts at once (eagerly) and runs to its first suspension before its
// caller continues. Its Future can be copied and awaited by several coroutines;
// it holds a value or an exception. Every `co_await` of a future resumes the
// awaiting coroutine as a microtask of its loop, even when the future was
// already complete, so other ready microtasks run first. A failed future that
// nobody awaits is simply dropped; it never aborts the process.
//
// Futures belong to the loop of the thread that uses them: complete and await
// them on that thread only (hand values across threads with EventLoop::post).
//
// Coroutines outlive their caller: take parameters by value and capture no
// references to locals.
//
// Compiler caution (g++ 12): inside a coroutine, a lambda or a brace-built
// aggregate created as a temporary within a `co_await` expression is destroyed
// twice (use-after-free), e.g. `co_await mutex.synchronized([x] {...})` or
// `co_await f(Options{a, b})`. Name it first:
//   auto done = mutex.synchronized([x] {...});
//   co_await done;
// Temporaries of classes with constructors (std::string, shared_ptr, Duration,
// Future) are not affected. Also, a braced std::initializer_list inside a
// `co_await` expression does not compile; build the vector first.

#include <coroutine>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/async/task_node.h"
#include "platform/log/duration.h"
#include "platform/log/errors.h"

namespace qm {

template <class T>
class Future;
template <class T>
class Completer;

namespace detail {

struct Unit {};

// Whether a value can be copied; std::vector claims a copy constructor even
// for move-only elements, so look inside it.
template <class T>
struct Copyable : std::is_copy_constructible<T> {};
template <class T, class A>
struct Copyable<std::vector<T, A>> : Copyable<T> {};
template <class T>
inline constexpr bool kCopyable = Copyable<T>::value;
template <class T>
using Stored = std::conditional_t<std::is_void_v<T>, Unit, T>;

// The shared state of a future: pending, then a value or an error, and the
// nodes waiting for it.
template <class T>
class FutureState : public std::enable_shared_from_this<FutureState<T>> {
 public:
  bool isCompleted() const { return done_; }
  bool hasError() const { return done_ && error_ != nullptr; }
  const std::exception_ptr& error() const { return error_; }
  Stored<T>& value() { return *value_; }

  template <class U>
  void setValue(U&& v) {
    if (done_) throw StateError("Future already completed");
    value_.emplace(std::forward<U>(v));
    finish();
  }
  void setError(std::exception_ptr e) {
    if (done_) throw StateError("Future already completed");
    error_ = std::move(e);
    finish();
  }

  // Adds a waiting node: it is queued on its loop when the state completes,
  // or at once when it is complete already.
  void addWaiter(TaskNode* node) {
    if (done_) {
      node->prepare(this->shared_from_this());
      node->loop->enqueueMicrotask(node);
    } else {
      waiters_.pushBack(node);
    }
  }

 private:
  void finish() {
    done_ = true;
    if (waiters_.empty()) return;
    std::shared_ptr<void> self = this->shared_from_this();
    while (TaskNode* n = waiters_.popFront()) {
      n->prepare(self);
      n->loop->enqueueMicrotask(n);
    }
  }

  bool done_ = false;
  std::optional<Stored<T>> value_;
  std::exception_ptr error_;
  TaskList waiters_;
};

// The node that a `co_await future` leaves in the future's waiter list; it
// lives in the awaiting coroutine's frame.
template <class T>
struct FutureAwaiter final : TaskNode {
  explicit FutureAwaiter(std::shared_ptr<FutureState<T>> s, bool mayMove) : state(std::move(s)), moveOut(mayMove) {}
  FutureAwaiter(FutureAwaiter&& o) noexcept : state(std::move(o.state)), moveOut(o.moveOut) {}

  bool await_ready() const noexcept { return false; }
  void await_suspend(std::coroutine_handle<> h) {
    loop = &EventLoop::currentOrThrow();
    handle = h;
    context = currentContext();
    state->addWaiter(this);
  }
  T await_resume() {
    if (state->hasError()) std::rethrow_exception(state->error());
    if constexpr (std::is_void_v<T>) {
      return;
    } else if constexpr (!detail::kCopyable<T>) {
      return std::move(state->value());
    } else {
      // The sole owner may take the value instead of copying it.
      if (moveOut && state.use_count() == 1) return std::move(state->value());
      return state->value();
    }
  }
  void run() override {
    // The frame (and this node) may be gone when resume() returns.
    auto h = handle;
    ContextScope scope(std::move(context));
    h.resume();
  }

  std::shared_ptr<FutureState<T>> state;
  bool moveOut;
  std::coroutine_handle<> handle;
  ContextPtr context;
};

// A callback waiting for a future (Future::onComplete).
template <class T>
struct ListenerNode final : TaskNode {
  ListenerNode(std::function<void(const Future<T>&)> f, ContextPtr c) : fn(std::move(f)), context(std::move(c)) {}
  void prepare(const std::shared_ptr<void>& s) override { state = std::static_pointer_cast<FutureState<T>>(s); }
  void run() override;
  void discard() override { delete this; }

  std::function<void(const Future<T>&)> fn;
  ContextPtr context;
  std::shared_ptr<FutureState<T>> state;
};

template <class T>
struct PromiseBase : FrameHook {
  PromiseBase() : state(std::make_shared<FutureState<T>>()) { EventLoop::currentOrThrow().registerFrame(this); }
  ~PromiseBase() { unlink(); }

  std::suspend_never initial_suspend() noexcept { return {}; }
  std::suspend_never final_suspend() noexcept { return {}; }
  void unhandled_exception() { state->setError(std::current_exception()); }

  std::shared_ptr<FutureState<T>> state;
};

template <class T>
struct FuturePromise : PromiseBase<T> {
  FuturePromise() { this->destroyFrame = &destroy; }
  Future<T> get_return_object();
  template <class U>
  void return_value(U&& v) {
    this->state->setValue(std::forward<U>(v));
  }
  static void destroy(FrameHook* hook) {
    std::coroutine_handle<FuturePromise>::from_promise(*static_cast<FuturePromise*>(hook)).destroy();
  }
};

template <>
struct FuturePromise<void> : PromiseBase<void> {
  FuturePromise() { this->destroyFrame = &destroy; }
  Future<void> get_return_object();
  void return_void() { this->state->setValue(Unit{}); }
  static void destroy(FrameHook* hook) {
    std::coroutine_handle<FuturePromise>::from_promise(*static_cast<FuturePromise*>(hook)).destroy();
  }
};

}  // namespace detail

// A value (or error) that becomes available later. See the top of this file.
template <class T>
class Future {
 public:
  using promise_type = detail::FuturePromise<T>;
  using value_type = T;

  // An empty future (valid() is false); only assignment and valid() apply.
  Future() = default;
  explicit Future(std::shared_ptr<detail::FutureState<T>> state) : state_(std::move(state)) {}

  bool valid() const { return state_ != nullptr; }
  bool isCompleted() const { return state_->isCompleted(); }
  bool hasError() const { return state_->hasError(); }
  // The error of a failed future, else null.
  std::exception_ptr error() const { return state_->isCompleted() ? state_->error() : nullptr; }

  // The value of a completed future (a copy; a move-only value is moved out,
  // so only the first get() has it); rethrows its error; StateError "Future is
  // not completed" while pending.
  T get() const {
    if (!state_->isCompleted()) throw StateError("Future is not completed");
    if (state_->hasError()) std::rethrow_exception(state_->error());
    if constexpr (std::is_void_v<T>) {
      return;
    } else if constexpr (detail::kCopyable<T>) {
      return state_->value();
    } else {
      return std::move(state_->value());
    }
  }

  // Runs `callback` as a microtask once the future is complete (also when it
  // is complete already), in the caller's task-local context. The callback
  // gets the completed future.
  void onComplete(std::function<void(const Future<T>&)> callback) const {
    auto* node = new detail::ListenerNode<T>(std::move(callback), detail::currentContext());
    node->loop = &EventLoop::currentOrThrow();
    state_->addWaiter(node);
  }

  detail::FutureAwaiter<T> operator co_await() const& { return detail::FutureAwaiter<T>(state_, false); }
  detail::FutureAwaiter<T> operator co_await() && { return detail::FutureAwaiter<T>(std::move(state_), true); }

  const std::shared_ptr<detail::FutureState<T>>& state() const { return state_; }

 private:
  std::shared_ptr<detail::FutureState<T>> state_;
};

// Completes a future from outside: complete(value) / completeError(error),
// once (StateError "Future already completed" on a second completion).
// Copies share the same future.
template <class T>
class Completer {
 public:
  Completer() : state_(std::make_shared<detail::FutureState<T>>()) {}

  Future<T> future() const { return Future<T>(state_); }
  bool isCompleted() const { return state_->isCompleted(); }

  template <class U = T>
    requires(!std::is_void_v<T>)
  void complete(U&& value) {
    state_->setValue(std::forward<U>(value));
  }
  void complete()
    requires std::is_void_v<T>
  {
    state_->setValue(detail::Unit{});
  }
  void completeError(std::exception_ptr error) { state_->setError(std::move(error)); }
  template <class E>
    requires std::is_base_of_v<std::exception, std::decay_t<E>>
  void completeError(E&& error) {
    state_->setError(std::make_exception_ptr(std::forward<E>(error)));
  }

 private:
  std::shared_ptr<detail::FutureState<T>> state_;
};

namespace detail {

template <class T>
Future<T> FuturePromise<T>::get_return_object() {
  return Future<T>(this->state);
}
inline Future<void> FuturePromise<void>::get_return_object() { return Future<void>(this->state); }

template <class T>
void ListenerNode<T>::run() {
  std::unique_ptr<ListenerNode> self(this);
  ContextScope scope(std::move(context));
  fn(Future<T>(std::move(state)));
}

// Copies the outcome of a completed future into a completer.
template <class T>
void forwardOutcome(const Future<T>& from, Completer<T>& to) {
  if (from.hasError()) {
    to.completeError(from.error());
  } else if constexpr (std::is_void_v<T>) {
    to.complete();
  } else if constexpr (detail::kCopyable<T>) {
    to.complete(from.state()->value());
  } else {
    to.complete(std::move(from.state()->value()));
  }
}

}  // namespace detail

// A future already completed with `value`.
template <class T>
Future<std::decay_t<T>> makeReadyFuture(T&& value) {
  Completer<std::decay_t<T>> c;
  c.complete(std::forward<T>(value));
  return c.future();
}
inline Future<void> makeReadyFuture() {
  Completer<void> c;
  c.complete();
  return c.future();
}
// A future already failed with `error`.
template <class T>
Future<T> makeFailedFuture(std::exception_ptr error) {
  Completer<T> c;
  c.completeError(std::move(error));
  return c.future();
}

// Completes after `d` on the current loop's clock.
Future<void> delay(Duration d);

// The outcome of `future`, or a TimeoutError("Future not completed", d) at
// exactly now + d if it is not complete by then ("TimeoutException after
// 0:00:05.000000: Future not completed"). The original future runs on.
template <class T>
Future<T> timeout(Future<T> future, Duration d) {
  Completer<T> result;
  Timer timer = EventLoop::currentOrThrow().startTimer(d, [result, d]() mutable {
    if (!result.isCompleted()) result.completeError(TimeoutError("Future not completed", d));
  });
  future.onComplete([result, timer](const Future<T>& f) mutable {
    timer.cancel();
    if (!result.isCompleted()) detail::forwardOutcome(f, result);
  });
  return result.future();
}

// As timeout(), but at the deadline the result follows the future that
// `onTimeout` returns instead of failing.
template <class T>
Future<T> timeout(Future<T> future, Duration d, std::function<Future<T>()> onTimeout) {
  Completer<T> result;
  Timer timer = EventLoop::currentOrThrow().startTimer(d, [result, onTimeout = std::move(onTimeout)]() mutable {
    if (result.isCompleted()) return;
    Future<T> alt;
    try {
      alt = onTimeout();
    } catch (...) {
      result.completeError(std::current_exception());
      return;
    }
    alt.onComplete([result](const Future<T>& f) mutable {
      if (!result.isCompleted()) detail::forwardOutcome(f, result);
    });
  });
  future.onComplete([result, timer](const Future<T>& f) mutable {
    timer.cancel();
    if (!result.isCompleted()) detail::forwardOutcome(f, result);
  });
  return result.future();
}

// Waits for every future; the values in the order of the list. When some
// fail, it still waits for all and then fails with the error that came first.
template <class T>
Future<std::vector<T>> waitAll(std::vector<Future<T>> futures) {
  struct Shared {
    Completer<std::vector<T>> result;
    std::vector<std::optional<T>> values;
    std::exception_ptr firstError;
    std::size_t remaining = 0;
  };
  auto shared = std::make_shared<Shared>();
  shared->values.resize(futures.size());
  shared->remaining = futures.size();
  if (futures.empty()) shared->result.complete(std::vector<T>{});
  for (std::size_t i = 0; i < futures.size(); ++i) {
    futures[i].onComplete([shared, i](const Future<T>& f) {
      if (f.hasError()) {
        if (!shared->firstError) shared->firstError = f.error();
      } else {
        if constexpr (detail::kCopyable<T>) {
          shared->values[i].emplace(f.state()->value());
        } else {
          shared->values[i].emplace(std::move(f.state()->value()));
        }
      }
      if (--shared->remaining == 0) {
        if (shared->firstError) {
          shared->result.completeError(shared->firstError);
        } else {
          std::vector<T> out;
          out.reserve(shared->values.size());
          for (auto& v : shared->values) out.push_back(std::move(*v));
          shared->result.complete(std::move(out));
        }
      }
    });
  }
  return shared->result.future();
}
Future<void> waitAll(std::vector<Future<void>> futures);

// Completes like the first of `futures` to complete (value or error). An
// empty list never completes.
template <class T>
Future<T> firstOf(std::vector<Future<T>> futures) {
  Completer<T> result;
  for (auto& f : futures) {
    f.onComplete([result](const Future<T>& done) mutable {
      if (!result.isCompleted()) detail::forwardOutcome(done, result);
    });
  }
  return result.future();
}

// Fire and forget: lets `future` run on; if it fails, its error goes to the
// loop's uncaught-error handler.
template <class T>
void unawaited(const Future<T>& future) {
  future.onComplete([](const Future<T>& f) {
    if (f.hasError()) EventLoop::currentOrThrow().reportUncaughtError(f.error());
  });
}

// Drops `future` silently, whatever its outcome.
template <class T>
void ignore(const Future<T>&) {}

template <class T>
T EventLoop::runUntilComplete(const Future<T>& future, Duration virtualLimit) {
  runUntil([&future] { return future.isCompleted(); }, virtualLimit);
  return future.get();
}

}  // namespace qm
