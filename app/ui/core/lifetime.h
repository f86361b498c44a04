#pragma once

// `Lifetime`: whether the view that started some work is still shown.
//
// A view owns a Lifetime; the models it drives take a `LifeRef` from it and
// copy that ref into every command. A command is a coroutine that may outlive
// its view and its model, so after every `co_await` it asks its own copy
//
//   if (!life.alive()) co_return;
//
// before it touches state, shows anything or navigates. Ending a lifetime
// cancels nothing: work already started runs on and simply ends without a
// trace. A LifeRef is a cheap copy, valid after the Lifetime is gone (then
// alive() is false). Use on one loop's thread.

#include <memory>

namespace qm::ui {

class LifeRef {
 public:
  // A ref that was never alive.
  LifeRef() = default;
  // Whether the owning Lifetime is still alive.
  bool alive() const { return flag_ != nullptr && *flag_; }

 private:
  friend class Lifetime;
  explicit LifeRef(std::shared_ptr<const bool> flag) : flag_(std::move(flag)) {}
  std::shared_ptr<const bool> flag_;
};

class Lifetime {
 public:
  Lifetime() : flag_(std::make_shared<bool>(true)) {}
  ~Lifetime() { end(); }
  Lifetime(const Lifetime&) = delete;
  Lifetime& operator=(const Lifetime&) = delete;

  // A ref that reads this lifetime.
  LifeRef ref() const { return LifeRef(flag_); }
  bool alive() const { return *flag_; }
  // Ends the lifetime before the owner goes; every ref reads false from now on.
  void end() { *flag_ = false; }

 private:
  std::shared_ptr<bool> flag_;
};

}  // namespace qm::ui
