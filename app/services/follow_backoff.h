#pragma once

// `FollowBackoff`: spaces out the follow-up checks of offline payments, one
// wait per payment id: 30 seconds at first, doubled after every check up to
// 600 seconds. A payment is due when no check is set for it or its time has
// come. Time comes from the loop's clock (or the clock given). Synchronous;
// use on one loop's thread.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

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
  bool due(std::string_view id) const;
  // The same at `now` (from now()), for asking about many payments at once.
  bool due(std::string_view id, Duration now) const;
  Duration now() const { return clock_(); }
  // The next check at now + the current wait (30 seconds when none); then
  // the wait doubles, at most 600 seconds.
  void checked(const std::string& id);
  // The wait back at 30 seconds, then checked(): the next check in 30
  // seconds, the wait 60.
  void delivered(const std::string& id);
  // Forgets the payment.
  void done(const std::string& id);

 private:
  // Looked up by a view of the id: a tick asks about every waiting payment
  // with the id as the database row holds it.
  struct IdHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view id) const { return std::hash<std::string_view>{}(id); }
  };
  struct Followed {
    Duration nextCheck;
    Duration wait;
  };

  std::function<Duration()> clock_;
  // One entry per followed payment: both times are set together.
  std::unordered_map<std::string, Followed, IdHash, std::equal_to<>> followed_;
};

}  // namespace qm::app
