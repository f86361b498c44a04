#pragma once

// `ListenableService`: the house's listener idiom for services that screens
// listen to. `addListener` returns an id that `removeListener` takes; every
// listener runs after each notification, in the order they were added, and a
// listener may remove itself or others, add others, or destroy the service
// while it runs: a listener removed by then is not run (listener_list.h).
// Use on the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <utility>

#include "platform/async/listener_list.h"

namespace qm::app {

class ListenableService {
 public:
  virtual ~ListenableService() = default;
  std::uint64_t addListener(std::function<void()> listener) { return listeners_.add(std::move(listener)); }
  void removeListener(std::uint64_t id) { listeners_.remove(id); }

 protected:
  void notifyListeners() { listeners_.notify(); }

 private:
  ListenerList listeners_;
};

}  // namespace qm::app
