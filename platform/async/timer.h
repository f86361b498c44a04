#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/async/task_node.h"
#include "platform/log/duration.h"

namespace qm {

class EventLoop;

namespace detail {

struct TimerEntry {
  EventLoop* loop = nullptr;  // null once the loop is gone
  Duration deadline;
  std::uint64_t sequence = 0;  // creation order, breaks ties between equal deadlines
  Duration period;             // zero for a one-shot timer
  std::function<void()> callback;
  ContextPtr context;
  std::int64_t tick = 0;
  bool active = true;
};

}  // namespace detail

// The handle of a one-shot or periodic timer of an event loop (made by
// EventLoop::startTimer / startPeriodicTimer, or Timer::oneShot / periodic on
// the current loop). Handles are cheap to copy; dropping every handle does not
// cancel the timer. Use on the loop's thread only.
class Timer {
 public:
  // An inactive timer.
  Timer() = default;

  // Starts a one-shot timer on the current thread's loop (StateError when the
  // thread has none). A negative duration counts as zero.
  static Timer oneShot(Duration delay, std::function<void()> callback);
  // Starts a periodic timer on the current thread's loop; `period` must be
  // positive (ArgumentError otherwise).
  static Timer periodic(Duration period, std::function<void()> callback);

  // Stops the timer: it never fires again and its callback is released. Does
  // nothing on a fired one-shot or an already cancelled timer, or after the loop
  // is gone.
  void cancel();

  // Whether the timer will still fire: false after a one-shot timer fired and
  // after cancel().
  bool isActive() const { return entry_ && entry_->active; }

  // How many periods have passed: 1 during the first callback of a one-shot or
  // periodic timer, then 2, ... (a periodic timer that falls behind on a real
  // clock skips the missed calls but counts them).
  std::int64_t tick() const { return entry_ ? entry_->tick : 0; }

 private:
  friend class EventLoop;
  explicit Timer(std::shared_ptr<detail::TimerEntry> entry) : entry_(std::move(entry)) {}
  std::shared_ptr<detail::TimerEntry> entry_;
};

}  // namespace qm
