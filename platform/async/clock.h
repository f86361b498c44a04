#pragma once

#include <chrono>
#include <cstdint>

#include "platform/log/datetime.h"
#include "platform/log/duration.h"

namespace qm {

// The time source of an event loop. A real clock reads the machine's monotonic
// and wall clocks; a virtual clock stands still until its loop moves it
// (EventLoop::advance and friends), so tests control time without sleeping.
//
// Monotonic time is a Duration since the clock's origin (its creation). The
// wall-clock time of a virtual clock is its start instant plus the virtual time
// elapsed; it carries the start instant's UTC/local flag.
class Clock {
 public:
  // 2024-01-01T00:00:00Z, the default start instant of a virtual clock.
  static constexpr std::int64_t kDefaultVirtualStartUs = 1704067200LL * 1000000LL;

  static Clock real() { return Clock(false, DateTime()); }
  static Clock virtualAt(DateTime start = DateTime::fromMicrosecondsSinceEpoch(kDefaultVirtualStartUs, true)) {
    return Clock(true, start);
  }

  bool isVirtual() const { return virtual_; }

  // Monotonic time since the clock's origin.
  Duration now() const {
    if (virtual_) return virtualNow_;
    return Duration(std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - origin_)
                        .count());
  }

  // The wall-clock instant. Real: the system clock, as a local DateTime.
  DateTime wallNow() const {
    if (virtual_) return start_.add(virtualNow_);
    auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                  std::chrono::system_clock::now().time_since_epoch())
                  .count();
    return DateTime::fromMicrosecondsSinceEpoch(us, false);
  }

 private:
  friend class EventLoop;
  Clock(bool isVirtual, DateTime start)
      : virtual_(isVirtual), start_(start), origin_(std::chrono::steady_clock::now()) {}

  // Moves a virtual clock forward to `t` (never backwards).
  void advanceTo(Duration t) {
    if (t > virtualNow_) virtualNow_ = t;
  }

  bool virtual_;
  DateTime start_;
  std::chrono::steady_clock::time_point origin_;
  Duration virtualNow_;
};

// Measures elapsed monotonic time. It reads the clock of the loop running on
// the thread where it was made (virtual in tests), or the machine's monotonic
// clock when there is none. The clock must outlive the stopwatch. A new
// stopwatch is stopped with nothing elapsed.
class Stopwatch {
 public:
  Stopwatch();
  explicit Stopwatch(const Clock& clock) : clock_(&clock) {}

  void start() {
    if (!running_) {
      startedAt_ = read();
      running_ = true;
    }
  }
  void stop() {
    if (running_) {
      accumulated_ += read() - startedAt_;
      running_ = false;
    }
  }
  // Sets the elapsed time to zero; a running stopwatch keeps running.
  void reset() {
    accumulated_ = Duration();
    if (running_) startedAt_ = read();
  }
  bool isRunning() const { return running_; }
  Duration elapsed() const { return running_ ? accumulated_ + (read() - startedAt_) : accumulated_; }
  std::int64_t elapsedMicroseconds() const { return elapsed().inMicroseconds(); }
  std::int64_t elapsedMilliseconds() const { return elapsed().inMilliseconds(); }

 private:
  Duration read() const;

  const Clock* clock_ = nullptr;  // null: the machine's monotonic clock
  bool running_ = false;
  Duration startedAt_;
  Duration accumulated_;
};

}  // namespace qm
