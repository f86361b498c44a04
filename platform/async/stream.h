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

template <class T>
struct StreamPromise {
  std::optional<T> current;
  std::exception_ptr error;
  std::coroutine_handle<> consumer;      // the reader waiting in next(), if any
  StreamNextAwaiter<T>* waiting = nullptr;
  bool finished = false;

  Stream<T> get_return_object();
  std::suspend_always initial_suspend() noexcept { return {}; }

  struct ToConsumer {
    bool await_ready() noexcept { return false; }
    std::coroutine_handle<> await_suspend(std::coroutine_handle<StreamPromise> h) noexcept {
      auto& p = h.promise();
      auto c = std::exchange(p.consumer, nullptr);
      p.waiting = nullptr;
      return c ? c : std::noop_coroutine();
    }
    void await_resume() noexcept {}
  };

  auto final_suspend() noexcept {
    finished = true;
    return ToConsumer{};
  }
  template <class U>
  ToConsumer yield_value(U&& v) {
    current.emplace(std::forward<U>(v));
    return {};
  }
  void return_void() {}
  void unhandled_exception() { error = std::current_exception(); }
};

template <class T>
struct StreamNextAwaiter {
  using Handle = std::coroutine_handle<StreamPromise<T>>;

  explicit StreamNextAwaiter(Handle g) : gen(g) {}
  StreamNextAwaiter(StreamNextAwaiter&& o) noexcept : gen(std::exchange(o.gen, nullptr)) {}
  ~StreamNextAwaiter() {
    if (gen && gen.promise().waiting == this) {
      gen.promise().waiting = nullptr;
      gen.promise().consumer = nullptr;
    }
  }

  bool await_ready() const noexcept { return !gen || gen.done(); }
  std::coroutine_handle<> await_suspend(std::coroutine_handle<> h) noexcept {
    auto& p = gen.promise();
    p.current.reset();
    p.consumer = h;
    p.waiting = this;
    context = currentContext();
    return gen;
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

  Handle gen;
  ContextPtr context;  // the reader's, for a resumption after cancel()
};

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

// Resumes a reader whose stream was cancelled under it.
struct ResumeLater final : TaskNode {
  ResumeLater(std::coroutine_handle<> h, ContextPtr c) : handle(h), context(std::move(c)) {}
  void run() override {
    std::unique_ptr<ResumeLater> self(this);
    auto h = handle;
    ContextScope scope(std::move(context));
    h.resume();
  }
  void discard() override { delete this; }
  std::coroutine_handle<> handle;
  ContextPtr context;
};

}  // namespace detail

template <class T>
void Stream<T>::cancel() {
  if (!gen_) return;
  auto gen = std::exchange(gen_, nullptr);
  auto& p = gen.promise();
  std::coroutine_handle<> reader = p.consumer;
  detail::ContextPtr readerContext;
  if (p.waiting != nullptr) {
    p.waiting->gen = nullptr;
    readerContext = p.waiting->context;
  }
  gen.destroy();
  if (reader) {
    // The reader waits in next(): it sees the end of the stream.
    EventLoop::currentOrThrow().enqueueMicrotask(new detail::ResumeLater(reader, std::move(readerContext)));
  }
}

}  // namespace qm
