#pragma once

// The lock screen's background picture in the theme's primary colour: every
// pixel takes the primary colour's red, green and blue, and an opacity from
// the picture's own brightness,
//
//   alpha = 623 − 0.55276 r − 1.85952 g − 0.18772 b, clamped to 0..255,
//
// (2.6 times the luminance weights), so that pixels up to a luminance of
// about 141 turn fully opaque and those from about 240 up fully transparent,
// with a straight ramp between. The picture's own colour and opacity are
// dropped.

#include <cstddef>
#include <cstdint>

namespace qm::ui {

// The new opacity of a pixel of that colour.
std::uint8_t recolouredAlpha(std::uint8_t red, std::uint8_t green, std::uint8_t blue);

// Recolours `count` pixels of 0xAARRGGBB (not premultiplied) from `source`
// into `target` (which may be `source`) in one pass; `primary` is 0xAARRGGBB
// too, its alpha ignored.
void recolourPixels(const std::uint32_t* source, std::uint32_t* target, std::size_t count, std::uint32_t primary);

// The opacity the picture is drawn at: the strength in a dark theme, 1.3
// times it in a light one (clamped to 1).
double backgroundOpacity(double strength, bool darkTheme);

}  // namespace qm::ui
