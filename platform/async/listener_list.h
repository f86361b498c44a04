#pragma once

// `ListenerList`: the callbacks an object tells of a change, run in the
// order they were added, on the owner's loop. A listener may do anything
// while it runs, and what it does holds for the rest of that notification:
// - it may add listeners (they first run at the next notification);
// - it may remove any listener, itself included: a removed listener is not
//   run again, not even later in the notification under way, so a listener
//   whose owner another listener destroyed (a page that a rebuild of the
//   window took away) is never called after its owner is gone;
// - it may destroy the list's owner and the list with it: the rest of that
//   notification runs nothing.
// A listener's callable stays alive while it runs, even if it is removed.

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace qm {

class ListenerList {
 public:
  ListenerList() = default;
  // Every listener counts as removed from here on, so a notification under
  // way runs no more of them.
  ~ListenerList() { clear(); }
  ListenerList(const ListenerList&) = delete;
  ListenerList& operator=(const ListenerList&) = delete;
  // A move hands the listeners over (an owner returned by value); the list
  // moved from is left empty.
  ListenerList(ListenerList&& other) noexcept : nextId_(other.nextId_), entries_(std::move(other.entries_)) {
    other.entries_.clear();
  }
  ListenerList& operator=(ListenerList&& other) noexcept {
    if (this == &other) return *this;
    clear();
    nextId_ = other.nextId_;
    entries_ = std::move(other.entries_);
    other.entries_.clear();
    return *this;
  }

  // Adds the listener; the id it returns removes it.
  std::uint64_t add(std::function<void()> listener) {
    const std::uint64_t id = nextId_++;
    entries_.push_back(std::make_shared<Entry>(Entry{id, std::move(listener), false}));
    return id;
  }

  // Removes the listener; an unknown id (or one removed before) changes
  // nothing.
  void remove(std::uint64_t id) {
    std::erase_if(entries_, [id](const std::shared_ptr<Entry>& entry) {
      if (entry->id != id) return false;
      entry->removed = true;
      return true;
    });
  }

  // Runs every listener that was added before this call and is still there
  // when its turn comes.
  void notify() {
    // Only this copy is read once the first listener has run: the list may
    // be gone by then.
    const std::vector<std::shared_ptr<Entry>> snapshot = entries_;
    for (const std::shared_ptr<Entry>& entry : snapshot) {
      if (!entry->removed) entry->run();
    }
  }

  // Removes every listener, as remove() does each.
  void clear() {
    for (const std::shared_ptr<Entry>& entry : entries_) entry->removed = true;
    entries_.clear();
  }

  bool empty() const { return entries_.empty(); }

 private:
  struct Entry {
    std::uint64_t id;
    std::function<void()> run;
    bool removed;
  };

  std::uint64_t nextId_ = 1;
  std::vector<std::shared_ptr<Entry>> entries_;
};

}  // namespace qm
