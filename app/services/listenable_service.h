#pragma once

// `ListenableService`: the house's listener idiom for services that screens
// listen to. `addListener` returns an id that `removeListener` takes; every
// listener runs after each notification, in the order they were added, and a
// listener may remove itself (or add others) while it runs. Use on the
// user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace qm::app {

class ListenableService {
 public:
  virtual ~ListenableService() = default;
  std::uint64_t addListener(std::function<void()> listener);
  void removeListener(std::uint64_t id);

 protected:
  void notifyListeners();

 private:
  std::uint64_t nextListenerId_ = 1;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> listeners_;
};

}  // namespace qm::app
