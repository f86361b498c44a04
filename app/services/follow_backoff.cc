#include "app/services/follow_backoff.h"

#include <algorithm>
#include <utility>

#include "platform/async/event_loop.h"

namespace qm::app {

FollowBackoff::FollowBackoff() {
  EventLoop* loop = &EventLoop::currentOrThrow();
  clock_ = [loop] { return loop->now(); };
}

FollowBackoff::FollowBackoff(std::function<Duration()> clock) : clock_(std::move(clock)) {}

Duration FollowBackoff::waitFor(const std::string& id) const {
  auto it = wait_.find(id);
  return it == wait_.end() ? kFirstWait : it->second;
}

bool FollowBackoff::due(const std::string& id) const {
  auto it = nextCheck_.find(id);
  return it == nextCheck_.end() || !(clock_() < it->second);
}

void FollowBackoff::checked(const std::string& id) {
  const Duration wait = waitFor(id);
  nextCheck_[id] = clock_() + wait;
  wait_[id] = std::min(wait + wait, kLongestWait);
}

void FollowBackoff::delivered(const std::string& id) {
  wait_[id] = kFirstWait;
  checked(id);
}

void FollowBackoff::done(const std::string& id) {
  nextCheck_.erase(id);
  wait_.erase(id);
}

}  // namespace qm::app
