#pragma once

// `Color`: one colour as a 32-bit ARGB value (alpha in the top byte), in the
// sRGB colour space. A value type, compared by its bits.
//
// The operations every theme rule is written in:
// - `withOpacity(x)`: the same colour with its alpha replaced by
//   round(255 × x), x clamped to 0…1;
// - `lerpColor(a, b, t)`: per-channel linear interpolation of alpha, red,
//   green and blue from a (t = 0) to b (t = 1), each rounded and clamped to
//   0…255, so t outside 0…1 still gives a valid colour;
// - `alphaBlend(top, below)`: source-over compositing; an opaque colour below
//   gives an opaque result.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qm::ui {

class Color {
 public:
  constexpr Color() = default;
  constexpr explicit Color(std::uint32_t argb) : argb_(argb) {}
  static constexpr Color fromArgb(int a, int r, int g, int b) {
    return Color((static_cast<std::uint32_t>(a & 0xFF) << 24) | (static_cast<std::uint32_t>(r & 0xFF) << 16) |
                 (static_cast<std::uint32_t>(g & 0xFF) << 8) | static_cast<std::uint32_t>(b & 0xFF));
  }

  constexpr std::uint32_t argb() const { return argb_; }
  constexpr int alpha() const { return static_cast<int>((argb_ >> 24) & 0xFF); }
  constexpr int red() const { return static_cast<int>((argb_ >> 16) & 0xFF); }
  constexpr int green() const { return static_cast<int>((argb_ >> 8) & 0xFF); }
  constexpr int blue() const { return static_cast<int>(argb_ & 0xFF); }
  constexpr bool isOpaque() const { return alpha() == 0xFF; }

  // This colour with alpha round(255 × opacity), opacity clamped to 0…1.
  Color withOpacity(double opacity) const;
  // This colour with the alpha given (clamped to 0…255).
  Color withAlpha(int alpha) const;
  // This colour with its opacity multiplied by `factor` (clamped to 0…1).
  Color scaleOpacity(double factor) const;

  // "#AARRGGBB", upper case: for messages and test output.
  std::string hex() const;

  friend constexpr bool operator==(Color a, Color b) { return a.argb_ == b.argb_; }

 private:
  std::uint32_t argb_ = 0;
};

inline constexpr Color kBlack{0xFF000000};
inline constexpr Color kWhite{0xFFFFFFFF};
inline constexpr Color kTransparent{0x00000000};

// Per-channel linear interpolation, rounded and clamped (see above).
Color lerpColor(Color a, Color b, double t);

// `top` composited over `below` (source-over).
Color alphaBlend(Color top, Color below);

struct ColorHash {
  std::size_t operator()(Color c) const noexcept { return std::hash<std::uint32_t>()(c.argb()); }
};

}  // namespace qm::ui
