/*
 * Interpolates, compares and hashes the optional colours slot by slot, with overrides that first
 * check that the other extension has the same type.
 */
#include "app/ui/theme/custom_colors.h"

namespace qm::ui {

namespace {

std::optional<Color> lerpOptional(const std::optional<Color>& a, const std::optional<Color>& b, double t) {
  if (!a && !b) return std::nullopt;
  // A colour without a partner fades instead of mixing: alpha 200 at t = 0.25 becomes 150 here,
  // and 50 when only `b` has it.
  if (a && !b) return a->scaleOpacity(1.0 - t);
  if (!a && b) return b->scaleOpacity(t);
  return lerpColor(*a, *b, t);
}

}  // namespace

CustomColors CustomColors::lerp(const CustomColors& other, double t) const {
  Values out;
  for (std::size_t i = 0; i < kCount; ++i) out[i] = lerpOptional(values_[i], other.values_[i], t);
  return CustomColors(out);
}

std::shared_ptr<const ThemeExtension> CustomColors::lerp(const ThemeExtension& other, double t) const {
  if (const auto* colors = dynamic_cast<const CustomColors*>(&other)) {
    // The argument's exact type picks the CustomColors overload, so this does not call itself.
    return std::make_shared<const CustomColors>(lerp(*colors, t));
  }
  return std::make_shared<const CustomColors>(*this);
}

bool CustomColors::equals(const ThemeExtension& other) const {
  if (this == &other) return true;
  const auto* colors = dynamic_cast<const CustomColors*>(&other);
  return colors != nullptr && *colors == *this;
}

std::size_t CustomColors::hash() const {
  std::size_t h = 17;
  for (const auto& c : values_) {
    // Bit 32 marks a present colour, keeping even 0x00000000 distinct from an absent slot's
    // constant before hashing.
    const std::size_t one = c ? std::hash<std::uint64_t>()(0x100000000ull | c->argb()) : 0x9e3779b9u;
    h = h * 31 + one;
  }
  return h;
}

}  // namespace qm::ui
