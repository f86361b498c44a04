#pragma once

// `CurrentSlot<T>`: the process's current instance of a service that code
// without the provider registry reaches (the directory, the block list, the
// offline payments of the open identity, ...). Absent until its stage has
// run; set, read and cleared on the user-interface loop; every reader
// allows absence.

#include <memory>
#include <utility>

namespace qm::app {

template <class T>
class CurrentSlot {
 public:
  // The current instance, or null.
  std::shared_ptr<T> get() const { return value_; }
  explicit operator bool() const { return value_ != nullptr; }
  void set(std::shared_ptr<T> value) { value_ = std::move(value); }
  // Forgets the instance and returns it (the caller disposes of it).
  std::shared_ptr<T> clear() { return std::exchange(value_, nullptr); }

 private:
  std::shared_ptr<T> value_;
};

}  // namespace qm::app
