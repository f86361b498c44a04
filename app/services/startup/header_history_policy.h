#pragma once

// `HeaderHistoryPolicy`: whether the wallet worker may fetch block headers
// older than the ones it holds (the header back-fill). This application
// always allows it: `start` hands true to the apply callback it was made
// with (the wallet facade's setHeaderBackfillAllowed). It is listenable for
// the screens, though nothing here changes after the start.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "platform/async/listener_list.h"

namespace qm::app {

class HeaderHistoryPolicy {
 public:
  explicit HeaderHistoryPolicy(std::function<void(bool)> apply) : apply_(std::move(apply)) {}

  // Calls the apply callback with true. The callback's failure reaches the
  // caller.
  void start();
  bool allowed() const { return true; }

  std::uint64_t addListener(std::function<void()> listener);
  void removeListener(std::uint64_t id);
  // Forgets every listener.
  void dispose() { listeners_.clear(); }

 private:
  std::function<void(bool)> apply_;
  ListenerList listeners_;
};

}  // namespace qm::app
