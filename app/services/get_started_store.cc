#include "app/services/get_started_store.h"

#include <string>

#include "platform/host/preferences.h"

namespace qm::app {

GetStartedStore::GetStartedStore(std::shared_ptr<host::Preferences> preferences)
    : preferences_(std::move(preferences)) {}

void GetStartedStore::load() { set(preferences_->getBool(kHiddenKey).value_or(false)); }

Future<void> GetStartedStore::setHidden(bool value) {
  set(value);
  return preferences_->setBool(std::string(kHiddenKey), value);
}

void GetStartedStore::set(bool value) {
  if (hidden_ == value) return;
  hidden_ = value;
  // A listener may add or remove listeners while it runs.
  auto current = listeners_;
  for (auto& [id, listener] : current) listener();
}

std::uint64_t GetStartedStore::addListener(std::function<void()> listener) {
  std::uint64_t id = nextListenerId_++;
  listeners_.emplace_back(id, std::move(listener));
  return id;
}

void GetStartedStore::removeListener(std::uint64_t id) {
  std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

}  // namespace qm::app
