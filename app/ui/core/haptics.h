#pragma once

// The haptics port. Desktops have no haptic feedback: `SilentHaptics`, the
// Linux form, does nothing.

namespace qm::ui {

enum class HapticImpact { Light, Medium, Heavy };

class Haptics {
 public:
  virtual ~Haptics() = default;
  virtual void impact(HapticImpact impact) = 0;
};

class SilentHaptics final : public Haptics {
 public:
  void impact(HapticImpact) override {}
};

}  // namespace qm::ui
