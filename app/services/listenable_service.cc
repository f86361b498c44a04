#include "app/services/listenable_service.h"

#include <algorithm>

namespace qm::app {

std::uint64_t ListenableService::addListener(std::function<void()> listener) {
  const std::uint64_t id = nextListenerId_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void ListenableService::removeListener(std::uint64_t id) {
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void ListenableService::notifyListeners() {
  // A copy: a listener may add or remove listeners while it runs.
  auto copy = listeners_;
  for (auto& [id, listener] : copy) listener();
}

}  // namespace qm::app
