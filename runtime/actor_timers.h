#pragma once

// Keyed one-shot timers of one actor incarnation: each tells its message to
// the actor when it fires. The system disposes them when the incarnation stops
// or is replaced by a restart, so no timer of an old incarnation reaches its
// successor.

#include <map>
#include <memory>
#include <string>

#include "platform/async/timer.h"
#include "platform/log/duration.h"
#include "runtime/actor_message.h"

namespace qm::runtime {

class LocalActorRef;

class TimerScheduler {
 public:
  virtual ~TimerScheduler() = default;

  // Tells `message` (wrapped in a LocalMessage without sender) to the actor
  // after `delay`. A timer already running under `key` is replaced.
  virtual void startSingleTimer(const std::string& key, MessagePtr message, Duration delay) = 0;
  // Cancels the timer under `key`, if any.
  virtual void cancel(const std::string& key) = 0;
  virtual void cancelAll() = 0;
  // Cancels everything; later starts do nothing.
  virtual void dispose() = 0;
};

class KinnactTimerScheduler : public TimerScheduler {
 public:
  // Timers run on the calling thread's event loop.
  explicit KinnactTimerScheduler(std::shared_ptr<LocalActorRef> owner);
  ~KinnactTimerScheduler() override;
  KinnactTimerScheduler(const KinnactTimerScheduler&) = delete;
  KinnactTimerScheduler& operator=(const KinnactTimerScheduler&) = delete;

  void startSingleTimer(const std::string& key, MessagePtr message, Duration delay) override;
  void cancel(const std::string& key) override;
  void cancelAll() override;
  void dispose() override;

 private:
  // Shared with the timers' callbacks, which may outlive the scheduler object.
  struct State {
    std::shared_ptr<LocalActorRef> owner;
    std::map<std::string, Timer> timers;
    bool disposed = false;
  };
  std::shared_ptr<State> state_;
};

}  // namespace qm::runtime
