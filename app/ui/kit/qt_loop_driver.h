#pragma once

// `QtLoopDriver`: Qt's event loop drives the user-interface EventLoop.
//
// The loop lives on the Qt thread (the loop's own thread) and never blocks:
// its io_context runs on its I/O thread (EventLoop::Options::ioThread). The
// driver sets the loop's wake hook, which queues one call of pump() through
// Qt's queued invocation (at most one queued at a time, from any thread).
// pump() runs the loop until idle and then arms one single-shot precise
// QTimer for the loop's next timer deadline, rounded up to the millisecond so
// it never fires early and spins; with no timer it arms none. Nothing polls:
// an idle program runs no pump.
//
// A pump asked for while a pump runs (a nested Qt event loop inside one of
// the loop's tasks) is deferred until the running pump returns, so the loop's
// tasks interleave only at their waits. Errors of tasks reach the loop's
// uncaught-error handler.
//
// Make and destroy it on the Qt thread, within the loop's life.

#include <atomic>
#include <cstdint>
#include <memory>

class QObject;
class QTimer;

namespace qm {
class EventLoop;
}

namespace qm::ui {

class QtLoopDriver {
 public:
  explicit QtLoopDriver(EventLoop& loop);
  // Removes the wake hook and drops a queued pump; the loop keeps what it
  // has pending.
  ~QtLoopDriver();
  QtLoopDriver(const QtLoopDriver&) = delete;
  QtLoopDriver& operator=(const QtLoopDriver&) = delete;

  EventLoop& loop() { return loop_; }

  // Pumps run so far.
  std::uint64_t pumps() const { return pumps_; }
  // Whether the deadline timer is armed.
  bool timerArmed() const;

 private:
  // From any thread: queues one pump unless one is queued.
  void requestPump();
  void pump();
  void armTimer();

  EventLoop& loop_;
  std::unique_ptr<QObject> context_;  // receives the queued pumps, on the Qt thread
  QTimer* timer_ = nullptr;           // a child of context_
  std::atomic<bool> queued_{false};
  bool pumping_ = false;
  bool deferred_ = false;
  std::uint64_t pumps_ = 0;
};

}  // namespace qm::ui
