#pragma once

// `FollowBackoff`: spaces out the follow-up checks of offline payments, one
// wait per payment id: 30 seconds at first, doubled after every check up to
// 600 seconds. A payment is due when no check is set for it or its time has
// come. Time comes from the loop's clock (or the clock given). Synchronous;
// use on one loop's thread.

#include <functional>
#include <unordered_map>
#include <string>

#include "platform/log/duration.h"

namespace qm::app {

class FollowBackoff {
 public:
  static constexpr Duration kFirstWait = Duration::seconds(30);
  static constexpr Duration kLongestWait = Duration::seconds(600);

  // On the calling loop's clock (StateError without a loop).
  FollowBackoff();
  // On `clock` (monotonic).
  explicit FollowBackoff(std::function<Duration()> clock);

  // The current wait; 30 seconds when none is set.
  Duration waitFor(const std::string& id) const;
  // True when no next check is set or now is not before it.
  bool due(const std::string& id) const;
  // The next check at now + the current wait (30 seconds when none); then
  // the wait doubles, at most 600 seconds.
  void checked(const std::string& id);
  // The wait back at 30 seconds, then checked(): the next check in 30
  // seconds, the wait 60.
  void delivered(const std::string& id);
  // Forgets the payment.
  void done(const std::string& id);

 private:
  std::function<Duration()> clock_;
  // Hashed: a tick asks about every waiting payment.
  std::unordered_map<std::string, Duration> nextCheck_;
  std::unordered_map<std::string, Duration> wait_;
};

}  // namespace qm::app
