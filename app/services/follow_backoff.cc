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
  auto it = followed_.find(id);
  return it == followed_.end() ? kFirstWait : it->second.wait;
}

bool FollowBackoff::due(std::string_view id) const { return due(id, clock_()); }

bool FollowBackoff::due(std::string_view id, Duration now) const {
  auto it = followed_.find(id);
  return it == followed_.end() || !(now < it->second.nextCheck);
}

void FollowBackoff::checked(const std::string& id) {
  const Duration wait = waitFor(id);
  followed_.insert_or_assign(id, Followed{clock_() + wait, std::min(wait + wait, kLongestWait)});
}

void FollowBackoff::delivered(const std::string& id) {
  followed_.insert_or_assign(id, Followed{clock_() + kFirstWait, std::min(kFirstWait + kFirstWait, kLongestWait)});
}

void FollowBackoff::done(const std::string& id) { followed_.erase(id); }

}  // namespace qm::app
