#pragma once

// `MotionPolicy`: whether views animate. Views that animate show their end or
// rest state instead when motion is reduced.
//
// Motion is reduced when the environment variable QUILLMOOR_REDUCE_MOTION asks
// for it ("1", "true", "yes" or "on", in any case) or the desktop says
// animations are off. The desktop's answer arrives later (the kit asks the
// desktop's settings without blocking the loop) and may change while the
// program runs; listeners hear every change of reduceMotion().

#include <cstdint>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

#include "platform/async/listener_list.h"

namespace qm::ui {

class MotionPolicy {
 public:
  static constexpr const char* kEnvironmentVariable = "QUILLMOOR_REDUCE_MOTION";

  MotionPolicy() = default;
  // Whether the value of the environment variable (null when unset) asks
  // for reduced motion.
  static bool environmentAsks(const char* value);
  // A policy that starts from this process's environment.
  static MotionPolicy fromEnvironment();

  bool reduceMotion() const { return environment_ || desktopAnimations_ == false; }

  void setEnvironmentAsks(bool asks);
  // What the desktop says: animations on, off, or nothing known.
  void setDesktopAnimations(std::optional<bool> enabled);

  std::uint64_t addListener(std::function<void()> listener);
  void removeListener(std::uint64_t id);

 private:
  void change(const std::function<void()>& apply);

  bool environment_ = false;
  std::optional<bool> desktopAnimations_;
  ListenerList listeners_;
};

}  // namespace qm::ui
