#pragma once

// `CustomColors`: the extra colours a theme pack adds to its theme, carried
// as the theme's extension. Ten optional colours; immutable. No view of the
// application reads them; they are there for views that look for them.

#include <array>
#include <cstddef>
#include <memory>
#include <optional>

#include "app/ui/theme/theme.h"

namespace qm::ui {

class CustomColors final : public ThemeExtension {
 public:
  // The ten colours, in the order of the pack's keys.
  enum Slot {
    success,
    onSuccess,
    glowPrimary,
    onGlowPrimary,
    glowSecondary,
    onGlowSecondary,
    accentText1,
    accentText2,
    surfaceVariantBorder,
    interactiveElementBorder,
  };
  static constexpr std::size_t kCount = 10;
  using Values = std::array<std::optional<Color>, kCount>;

  CustomColors() = default;
  explicit CustomColors(Values values) : values_(values) {}

  const std::optional<Color>& operator[](Slot slot) const { return values_[slot]; }
  const Values& values() const { return values_; }

  // Every colour interpolated at t: both absent stays absent; one present
  // fades (its opacity times 1 − t for this one, times t for the other);
  // both present mix channel by channel, clamped.
  CustomColors lerp(const CustomColors& other, double t) const;

  std::type_index type() const override { return typeid(CustomColors); }
  // This record unchanged when `other` is no CustomColors.
  std::shared_ptr<const ThemeExtension> lerp(const ThemeExtension& other, double t) const override;
  bool equals(const ThemeExtension& other) const override;
  // The combined hash of the ten colours, in order.
  std::size_t hash() const;

  friend bool operator==(const CustomColors& a, const CustomColors& b) { return a.values_ == b.values_; }

 private:
  Values values_;
};

}  // namespace qm::ui
