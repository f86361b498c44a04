#pragma once

// `CurrentSlot<T>`: the process's current instance of a service that code
// without the provider registry reaches (the directory, the block list, the
// offline payments of the open identity, ...). Absent until its stage has
// run; set, read and cleared on the user-interface loop; every reader
// allows absence. Code that follows the current instance (a screen over the
// running identity's guard) watches the slot and hears every set and clear.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>

#include "platform/async/listener_list.h"

namespace qm::app {

template <class T>
class CurrentSlot {
 public:
  // The current instance, or null.
  std::shared_ptr<T> get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }
  void set(std::shared_ptr<T> value) {
    value_ = std::move(value);
    changed();
  }
  // Forgets the instance and returns it (the caller disposes of it).
  std::shared_ptr<T> clear() {
    std::shared_ptr<T> was = std::exchange(value_, nullptr);
    if (was) changed();
    return was;
  }

  // Calls `watcher` after every set and every clear of an instance, until
  // unwatched.
  std::uint64_t watch(std::function<void()> watcher) { return watchers_.add(std::move(watcher)); }
  void unwatch(std::uint64_t id) { watchers_.remove(id); }

 private:
  // A watcher may unwatch itself or others while it runs (listener_list.h).
  void changed() { watchers_.notify(); }

  std::shared_ptr<T> value_;
  ListenerList watchers_;
};

}  // namespace qm::app
