#pragma once

// A loop driven the way a toolkit's event loop drives the user-interface
// loop, with a plain thread standing in for the toolkit: the thread sleeps
// until the loop's wake hook or its next timer deadline, then runs the loop
// until idle. No polling: with nothing to do the thread only waits. The loop
// is made, run and destroyed on that thread; tests hand it work with call().

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>

#include "platform/async/event_loop.h"
#include "platform/async/future.h"

namespace qm::testing {

class DrivenLoopThread {
 public:
  // Starts the thread, which makes a loop with `options` and drives it.
  explicit DrivenLoopThread(EventLoop::Options options) {
    std::promise<void> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, options, ready = std::move(ready)]() mutable { drive(options, ready); });
    started.get();
  }

  // Stops driving, destroys the loop (with whatever it still has pending) on
  // its thread and joins the thread.
  ~DrivenLoopThread() {
    {
      std::lock_guard lock(mutex_);
      quit_ = true;
      wake_.notify_one();
    }
    thread_.join();
  }

  DrivenLoopThread(const DrivenLoopThread&) = delete;
  DrivenLoopThread& operator=(const DrivenLoopThread&) = delete;

  LoopHandle handle() const { return handle_; }
  std::thread::id threadId() const { return thread_.get_id(); }
  // How many times the thread ran the loop.
  int pumps() const { return pumps_.load(); }

  // Runs `start` as a task of the loop and waits (in real time) for the
  // future it returns; gives its value or throws its error.
  template <class T>
  T call(std::function<Future<T>()> start) {
    auto result = std::make_shared<std::promise<T>>();
    auto answer = result->get_future();
    handle_.post([start = std::move(start), result] {
      Future<T> f;
      try {
        f = start();
      } catch (...) {
        result->set_exception(std::current_exception());
        return;
      }
      f.onComplete([result](const Future<T>& done) {
        try {
          if constexpr (std::is_void_v<T>) {
            done.get();
            result->set_value();
          } else {
            result->set_value(done.get());
          }
        } catch (...) {
          result->set_exception(std::current_exception());
        }
      });
    });
    return answer.get();
  }

 private:
  void drive(const EventLoop::Options& options, std::promise<void>& ready) {
    auto loop = std::make_unique<EventLoop>(options);
    loop->setWakeHook([this] {
      std::lock_guard lock(mutex_);
      woken_ = true;
      wake_.notify_one();
    });
    handle_ = loop->handle();
    ready.set_value();
    std::unique_lock lock(mutex_);
    while (!quit_) {
      const std::optional<Duration> next = loop->nextDeadline();
      auto due = [this] { return woken_ || quit_; };
      if (next) {
        wake_.wait_for(lock, std::max(Duration(), *next - loop->now()).toChrono(), due);
      } else {
        wake_.wait(lock, due);
      }
      if (quit_) break;
      woken_ = false;
      lock.unlock();
      ++pumps_;
      loop->runUntilIdle();
      lock.lock();
    }
    lock.unlock();
    loop.reset();
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool woken_ = false;
  bool quit_ = false;
  std::atomic<int> pumps_{0};
  LoopHandle handle_;
  std::thread thread_;
};

}  // namespace qm::testing
