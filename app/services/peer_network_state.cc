#include "app/services/peer_network_state.h"

#include <algorithm>

namespace qm::app {

std::uint64_t StateListeners::addListener(std::function<void()> listener) {
  const std::uint64_t id = nextId_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void StateListeners::removeListener(std::uint64_t id) {
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void StateListeners::notifyListeners() {
  // A listener may remove itself or others while it runs: call a copy, and
  // only those still registered.
  const auto copy = listeners_;
  for (const auto& [id, listener] : copy) {
    const bool present = std::any_of(listeners_.begin(), listeners_.end(), [id](const auto& e) { return e.first == id; });
    if (present) listener();
  }
}

}  // namespace qm::app
