#include "runtime/actor_timers.h"

#include "runtime/actor_ref.h"

namespace qm::runtime {

KinnactTimerScheduler::KinnactTimerScheduler(std::shared_ptr<LocalActorRef> owner)
    : state_(std::make_shared<State>()) {
  state_->owner = std::move(owner);
}

KinnactTimerScheduler::~KinnactTimerScheduler() { dispose(); }

void KinnactTimerScheduler::startSingleTimer(const std::string& key, MessagePtr message, Duration delay) {
  if (state_->disposed) return;
  cancel(key);
  // The callback holds the state weakly: a timer of a scheduler that is gone
  // does nothing (it is cancelled then anyway).
  std::weak_ptr<State> weak = state_;
  Timer timer = Timer::oneShot(delay, [weak, key, message = std::move(message)]() mutable {
    auto state = weak.lock();
    if (!state || state->disposed) return;
    auto owner = state->owner;
    // Forget the key before telling, so the handler may start it again.
    state->timers.erase(key);
    owner->tell(std::make_shared<LocalMessage>(std::move(message)));
  });
  state_->timers.insert_or_assign(key, std::move(timer));
}

void KinnactTimerScheduler::cancel(const std::string& key) {
  auto it = state_->timers.find(key);
  if (it == state_->timers.end()) return;
  Timer timer = it->second;
  state_->timers.erase(it);
  timer.cancel();
}

void KinnactTimerScheduler::cancelAll() {
  auto timers = std::move(state_->timers);
  state_->timers.clear();
  for (auto& [key, timer] : timers) timer.cancel();
}

void KinnactTimerScheduler::dispose() {
  state_->disposed = true;
  cancelAll();
}

}  // namespace qm::runtime
