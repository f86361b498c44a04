#pragma once

// A single-subscription, pull-driven asynchronous sequence.
//
// A function returning Stream<T> that uses co_yield (and co_await) is an
// asynchronous generator. It starts only when first read and runs only while
// its reader waits in next(): after a co_yield it stays suspended until the
// next read, so it produces no faster than it is read.
//
//   Stream<Page> pages(Db db) {
//     for (int i = 0;; ++i) {
//       auto page = co_await db.readPage(i);
//       if (page.empty()) co_return;
//       co_yield page;
//     }
//   }
//   auto s = pages(db);
//   while (auto page = co_await s.next()) { ... }
//
// next() gives std::nullopt at the end; an exception thrown by the generator
// is rethrown by the next() that meets it, and the stream is done after that.
// Destroying the Stream (or cancel()) destroys the generator wherever it is
// suspended, running its destructors. Use on one loop's thread.

#include <coroutine>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "platform/async/future.h"

namespace qm {

template <class T>
class Stream;

namespace detail {

template <class T>
struct StreamNextAwaiter;

// How a read works: next() resumes the generator on the reader's stack. When
// the generator yields (or ends) before it suspends on anything else, the
// reader goes on at once without suspending. When the generator has to wait
// (on a future, a timer...), the reader stays suspended and the generator's
// next yield queues the reader's resumption as a microtask. No path nests
// resumptions, so long streams do not grow the stack.
template <class T>
struct StreamPromise {
  std::optional<T> current;
  std::exception_ptr error;
  StreamNextAwaiter<T>* waiting = nullptr;  // the read in progress, if any
  bool readerSuspended = false;             // that reader waits for a microtask
  bool finished = false;

  Stream<T> get_return_object();
  std::suspend_always initial_suspend() noexcept { return {}; }

  struct BackToReader {
    bool await_ready() noexcept { return false; }
    void await_suspend(std::coroutine_handle<StreamPromise> h) noexcept { h.promise().wakeReader(); }
    void await_resume() noexcept {}
  };

  BackToReader final_suspend() noexcept {
    finished = true;
    return {};
  }
  template <class U>
  BackToReader yield_value(U&& v) {
    current.emplace(std::forward<U>(v));
    return {};
  }
  void return_void() {}
  void unhandled_exception() { error = std::current_exception(); }

  void wakeReader() noexcept;
};

template <class T>
struct StreamNextAwaiter final : TaskNode {
  using Handle = std::coroutine_handle<StreamPromise<T>>;

  explicit StreamNextAwaiter(Handle g) : gen(g) {}
  StreamNextAwaiter(StreamNextAwaiter&& o) noexcept : gen(std::exchange(o.gen, nullptr)) {}
  ~StreamNextAwaiter() override {
    if (gen && gen.promise().waiting == this) {
      gen.promise().waiting = nullptr;
      gen.promise().readerSuspended = false;
    }
  }

  bool await_ready() const noexcept { return !gen || gen.done(); }
  bool await_suspend(std::coroutine_handle<> h) {
    loop = &EventLoop::currentOrThrow();
    handle = h;
    context = currentContext();
    auto& p = gen.promise();
    p.current.reset();
    p.waiting = this;
    p.readerSuspended = false;
    gen.resume();
    if (gen == nullptr) return false;  // cancelled meanwhile: the read sees the end
    if (p.current || p.finished || p.error) {
      p.waiting = nullptr;
      return false;  // produced synchronously: go on without suspending
    }
    p.readerSuspended = true;
    return true;
  }
  std::optional<T> await_resume() {
    if (!gen) return std::nullopt;
    auto& p = gen.promise();
    if (p.error) {
      auto e = std::exchange(p.error, nullptr);
      std::rethrow_exception(e);
    }
    if (p.finished || !p.current) return std::nullopt;
    std::optional<T> out(std::move(*p.current));
    p.current.reset();
    return out;
  }
  void run() override {
    auto h = handle;
    ContextScope scope(std::move(context));
    h.resume();
  }

  Handle gen;
  std::coroutine_handle<> handle;
  ContextPtr context;
};

template <class T>
void StreamPromise<T>::wakeReader() noexcept {
  if (waiting != nullptr && readerSuspended) {
    StreamNextAwaiter<T>* reader = std::exchange(waiting, nullptr);
    readerSuspended = false;
    reader->loop->enqueueMicrotask(reader);
  }
}

}  // namespace detail

template <class T>
class Stream {
 public:
  using promise_type = detail::StreamPromise<T>;
  using Handle = std::coroutine_handle<promise_type>;

  Stream() = default;
  explicit Stream(Handle h) : gen_(h) {}
  Stream(Stream&& o) noexcept : gen_(std::exchange(o.gen_, nullptr)) {}
  Stream& operator=(Stream&& o) noexcept {
    if (this != &o) {
      cancel();
      gen_ = std::exchange(o.gen_, nullptr);
    }
    return *this;
  }
  ~Stream() { cancel(); }

  // `co_await stream.next()`: the next element, or nullopt at the end. One
  // read at a time.
  detail::StreamNextAwaiter<T> next() { return detail::StreamNextAwaiter<T>(gen_); }

  // Ends the stream now: the generator is destroyed where it is suspended. A
  // reader waiting in next() gets nullopt (as a microtask).
  void cancel();

  // True once the generator has ended (or was cancelled) and every element
  // has been read.
  bool isDone() const { return !gen_ || gen_.done(); }

  // Reads the whole stream.
  static Future<std::vector<T>> toList(Stream s) {
    std::vector<T> out;
    while (auto item = co_await s.next()) out.push_back(std::move(*item));
    co_return out;
  }

  // A stream whose elements come from `produce`, called for each read; it
  // ends when the produced future holds nullopt.
  static Stream generate(std::function<Future<std::optional<T>>()> produce) {
    while (true) {
      auto item = co_await produce();
      if (!item) co_return;
      co_yield std::move(*item);
    }
  }

  // A stream of the given elements.
  static Stream fromList(std::vector<T> items) {
    for (auto& item : items) co_yield std::move(item);
  }

 private:
  Handle gen_;
};

namespace detail {

template <class T>
Stream<T> StreamPromise<T>::get_return_object() {
  return Stream<T>(std::coroutine_handle<StreamPromise<T>>::from_promise(*this));
}

}  // namespace detail

template <class T>
void Stream<T>::cancel() {
  if (!gen_) return;
  auto gen = std::exchange(gen_, nullptr);
  auto& p = gen.promise();
  detail::StreamNextAwaiter<T>* reader = std::exchange(p.waiting, nullptr);
  const bool suspended = p.readerSuspended;
  gen.destroy();
  if (reader != nullptr) {
    reader->gen = nullptr;
    // A reader suspended in next() sees the end of the stream.
    if (suspended) reader->loop->enqueueMicrotask(reader);
  }
}

}  // namespace qm
