/*
 * Passes both the stored value and a caller's change through one setter, which notifies listeners
 * only when the flag really flips.
 */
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
  // An unchanged value stops here: loading an absent preference over the initial false notifies no
  // one.
  if (hidden_ == value) return;
  hidden_ = value;
  listeners_.notify();
}

std::uint64_t GetStartedStore::addListener(std::function<void()> listener) {
  return listeners_.add(std::move(listener));
}

void GetStartedStore::removeListener(std::uint64_t id) {
  listeners_.remove(id);
}

}  // namespace qm::app
