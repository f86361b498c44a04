#pragma once

// The HCT colour space (hue and chroma of CAM16, tone of L*a*b*) and tonal
// palettes, as the Material 3 colour system defines them: the ground the
// welcome theme's scheme is made from (material_scheme.h).
//
// A port of parts of Material Color Utilities (Copyright 2021 Google LLC,
// Apache License 2.0; the notice is kept in material_color.cc). Only the
// operations the tonal-spot scheme needs are here, computed in the same order
// as the original so that colours come out bit for bit the same.

#include <cstdint>
#include <map>

namespace qm::ui::material {

// A colour in HCT: hue in degrees (0…360), chroma (0 up to about 150), tone
// (0 black … 100 white), with the sRGB colour it stands for.
class Hct {
 public:
  // The HCT values of an ARGB colour.
  static Hct fromInt(std::uint32_t argb);
  // The sRGB colour nearest to the hue, chroma and tone asked for: the tone
  // and hue are kept, the chroma is reduced where sRGB holds no such colour.
  static Hct from(double hue, double chroma, double tone);

  double hue() const { return hue_; }
  double chroma() const { return chroma_; }
  double tone() const { return tone_; }
  std::uint32_t toInt() const { return argb_; }

 private:
  explicit Hct(std::uint32_t argb);
  std::uint32_t argb_;
  double hue_;
  double chroma_;
  double tone_;
};

// The ARGB colour of a hue, chroma and tone (what Hct::from gives).
std::uint32_t solveToInt(double hue, double chroma, double tone);

// The contrast ratio (1…21) of two tones.
double ratioOfTones(double toneA, double toneB);
// The tone lighter / darker than `tone` that reaches `ratio`; -1 when none.
double lighterTone(double tone, double ratio);
double darkerTone(double tone, double ratio);

// The colours of one hue and chroma at every tone.
class TonalPalette {
 public:
  static TonalPalette fromHueAndChroma(double hue, double chroma);

  double hue() const { return hue_; }
  double chroma() const { return chroma_; }
  // The colour of the palette nearest to its chroma across tones.
  const Hct& keyColor() const { return keyColor_; }
  // The ARGB colour at a tone.
  std::uint32_t tone(double tone) const;

 private:
  TonalPalette(double hue, double chroma, Hct keyColor) : hue_(hue), chroma_(chroma), keyColor_(keyColor) {}
  double hue_;
  double chroma_;
  Hct keyColor_;
  mutable std::map<double, std::uint32_t> cache_;
};

}  // namespace qm::ui::material
