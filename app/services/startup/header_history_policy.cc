#include "app/services/startup/header_history_policy.h"

#include <algorithm>

namespace qm::app {

void HeaderHistoryPolicy::start() {
  if (apply_) apply_(true);
}

std::uint64_t HeaderHistoryPolicy::addListener(std::function<void()> listener) {
  const std::uint64_t id = nextListenerId_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void HeaderHistoryPolicy::removeListener(std::uint64_t id) {
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace qm::app
