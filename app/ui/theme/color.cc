/*
 * Does the colour arithmetic in floating point and brings each result back to a byte through one
 * rounding and clamping helper.
 */
#include "app/ui/theme/color.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qm::ui {

namespace {

// Halves round away from zero, so 127.5 gives 128; clamping follows rounding, so 300 gives 255.
int channel(double v) { return static_cast<int>(std::clamp(std::lround(v), 0L, 255L)); }

}  // namespace

Color Color::withOpacity(double opacity) const {
  return withAlpha(channel(255.0 * std::clamp(opacity, 0.0, 1.0)));
}

Color Color::withAlpha(int alpha) const {
  return Color((argb_ & 0x00FFFFFFu) | (static_cast<std::uint32_t>(std::clamp(alpha, 0, 255)) << 24));
}

Color Color::scaleOpacity(double factor) const {
  return withAlpha(channel(alpha() * std::clamp(factor, 0.0, 1.0)));
}

std::string Color::hex() const {
  char text[10];
  std::snprintf(text, sizeof text, "#%08X", static_cast<unsigned>(argb_));
  return text;
}

Color lerpColor(Color a, Color b, double t) {
  auto mix = [t](int x, int y) { return channel(x + (y - x) * t); };
  return Color::fromArgb(mix(a.alpha(), b.alpha()), mix(a.red(), b.red()), mix(a.green(), b.green()),
                         mix(a.blue(), b.blue()));
}

Color alphaBlend(Color top, Color below) {
  const double at = top.alpha() / 255.0;
  // Besides being a shortcut, this keeps `out` above zero: two fully transparent colours would
  // otherwise divide by zero below.
  if (top.alpha() == 0) return below;
  // The lower colour counts only where the top lets it through: top alpha 51 over an opaque colour
  // gives 0.2 + 0.8 = 1, an opaque result.
  const double ab = below.alpha() / 255.0 * (1.0 - at);
  const double out = at + ab;
  auto mix = [&](int x, int y) { return channel((x * at + y * ab) / out); };
  return Color::fromArgb(channel(out * 255.0), mix(top.red(), below.red()), mix(top.green(), below.green()),
                         mix(top.blue(), below.blue()));
}

}  // namespace qm::ui
