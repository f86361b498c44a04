#pragma once

// `GetStartedStore`: whether the get-started hints are hidden, kept in the
// preference "get_started_hidden" (absent: shown). `hidden` is false until
// `load` has read the preference; listeners hear every change of it. The
// start-up controller keeps the one store of the process; everything runs
// on the user-interface loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/async/future.h"
#include "platform/async/listener_list.h"

namespace qm::host {
class Preferences;
}

namespace qm::app {

class GetStartedStore {
 public:
  static constexpr std::string_view kHiddenKey = "get_started_hidden";

  explicit GetStartedStore(std::shared_ptr<host::Preferences> preferences);

  // Reads the preference into `hidden` (absent, or not a boolean, is false).
  // Throws what the preferences throw on a failed read, changing nothing.
  void load();
  // Sets `hidden` at once, then stores it; a failed write reaches the caller
  // and leaves `hidden` set.
  Future<void> setHidden(bool value);

  bool hidden() const { return hidden_; }

  // `listener` runs after every change of `hidden`, until removed.
  std::uint64_t addListener(std::function<void()> listener);
  void removeListener(std::uint64_t id);

 private:
  void set(bool value);

  std::shared_ptr<host::Preferences> preferences_;
  bool hidden_ = false;
  ListenerList listeners_;
};

}  // namespace qm::app
