/*
 * Passes true to the apply callback, skipping an empty one, and keeps listeners under ids used for
 * removal.
 */
#include "app/services/startup/header_history_policy.h"

#include <algorithm>

namespace qm::app {

void HeaderHistoryPolicy::start() {
  if (apply_) apply_(true);
}

std::uint64_t HeaderHistoryPolicy::addListener(std::function<void()> listener) {
  return listeners_.add(std::move(listener));
}

void HeaderHistoryPolicy::removeListener(std::uint64_t id) {
  listeners_.remove(id);
}

}  // namespace qm::app
