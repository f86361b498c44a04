// Copyright 2022 Google LLC
//
// Licensed under the Apache License, Version 2.0 (the "License");
// you may not use this file except in compliance with the License.
// You may obtain a copy of the License at
//
//      http://www.apache.org/licenses/LICENSE-2.0
//
// Unless required by applicable law or agreed to in writing, software
// distributed under the License is distributed on an "AS IS" BASIS,
// WITHOUT WARRANTIES OR CONDITIONS OF ANY KIND, either express or implied.
// See the License for the specific language governing permissions and
// limitations under the License.
//
// Ported to C++ from Material Color Utilities 0.4.0 (dynamiccolor: the 2021
// colour rules and tone resolution; scheme: the tonal-spot scheme), keeping
// only what the tonal-spot variant uses.

#include "app/ui/theme/material_scheme.h"

#include <array>
#include <cmath>

namespace qm::ui::material {

namespace {

using R = SchemeRole;

// Names one of the scheme's six palettes. specOf() picks the value for a role and paletteOf()
// turns it into the TonalPalette held by the scheme.
enum class Pal { primary, secondary, tertiary, neutral, neutralVariant, error };
// Tells how roleA of a pair is placed. With nearer, roleA is the one closer to the surface in both
// modes; with lighter, it is the closer one in a light scheme and roleB is in a dark scheme, so
// roleA ends up the lighter of the two either way.
enum class Polarity { nearer, lighter };

// A tone or contrast ratio that follows the contrast level: low at -1,
// normal at 0, medium at 0.5, high at 1, linear in between.
struct ContrastCurve {
  // The curves are written with positional braces, so the order of these fields is part of every
  // initialiser below.
  double low, normal, medium, high;
  // Levels beyond -1 and 1 are held at the end values. For {3, 4.5, 7, 11}, level 0.25 is halfway
  // from normal to medium and gives 5.75, level 0.75 gives 9, and level -0.5 gives 3.75.
  double get(double level) const {
    // Written as a weighted sum, which yields exactly a at t = 0 and b at t = 1. Rearranging it to
    // a + t * (b - a) can change the last bits of the result, and so a colour.
    auto mix = [](double a, double b, double t) { return (1.0 - t) * a + t * b; };
    if (level <= -1.0) return low;
    if (level < 0.0) return mix(low, normal, (level - (-1)) / 1);
    if (level < 0.5) return mix(normal, medium, (level - 0) / 0.5);
    if (level < 1.0) return mix(medium, high, (level - 0.5) / 0.5);
    return high;
  }
};

// Two roles whose tones keep at least `delta` apart.
struct ToneDeltaPair {
  // Which of the two counts as nearer to the surface is worked out in TonalSpotScheme::tone(),
  // from the polarity and the dark flag.
  R roleA, roleB;
  // An unsigned distance in tone; the direction comes from the scheme, upwards when dark and
  // downwards when light.
  double delta;
  Polarity polarity;
  // Matters when the farther tone lands in 50 to 59: if true both roles are moved to the same side
  // of that band, if false the farther one moves alone.
  bool stayTogether;
};

// What tone() and color() need to know about a role. The contrast step needs both a background and
// a curve; a role that lacks either keeps its initial tone.
struct RoleSpec {
  Pal palette = Pal::neutral;
  bool isBackground = false;
  std::optional<R> background;
  // Set for text that may lie on two fills, here the fixed colour and its dim form; tone() then
  // looks for one tone that works on both.
  std::optional<R> secondBackground;
  std::optional<ContrastCurve> curve;
  std::optional<ToneDeltaPair> pair;
};

// The ratio 21 at full contrast exists only between tones 0 and 100, so on other backgrounds
// foregroundTone() falls back to the better end of the scale.
constexpr ContrastCurve kOnColourCurve{4.5, 7, 11, 21};
constexpr ContrastCurve kOnContainerCurve{3, 4.5, 7, 11};
constexpr ContrastCurve kAccentCurve{3, 4.5, 7, 7};
// A ratio of 1 is met by any two tones, so at level 0 a container keeps its own tone; the curve
// begins to push it away from the surface above level 0.
constexpr ContrastCurve kContainerCurve{1, 1, 3, 4.5};

// The surface tone nearest to the foregrounds: at level 0 that is 24 in a dark scheme and 87 in a
// light one. Text that reaches its ratio here, lighter than dark surfaces or darker than light
// ones, reaches it on the other surfaces too.
R highestSurface(bool dark) { return dark ? R::surfaceBright : R::surfaceDim; }

// Depends on the role and the dark flag alone, never on the contrast level, so the result can be
// rebuilt at will. The two lambdas fill in `s` by reference for families of four roles that follow
// the same pattern.
RoleSpec specOf(R role, bool dark) {
  RoleSpec s;
  auto accent = [&](Pal pal, R main, R container, R onMain, R onContainer) {
    s.palette = pal;
    if (role == main || role == container) {
      s.isBackground = true;
      s.background = highestSurface(dark);
      s.curve = role == main ? kAccentCurve : kContainerCurve;
      // Both members receive the identical pair, so asking for either one runs the same
      // calculation in tone() and the two answers agree.
      s.pair = ToneDeltaPair{container, main, 10, Polarity::nearer, false};
    } else if (role == onMain) {
      // The background is itself a solved role: the text tone is measured against the final tone
      // of `main`, after contrast and spacing have moved it.
      s.background = main;
      s.curve = kOnColourCurve;
    } else if (role == onContainer) {
      s.background = container;
      s.curve = kOnContainerCurve;
    }
  };
  auto fixed = [&](Pal pal, R fixedRole, R dim, R onFixed, R onFixedVariant) {
    s.palette = pal;
    if (role == fixedRole || role == dim) {
      s.isBackground = true;
      s.background = highestSurface(dark);
      s.curve = kContainerCurve;
      // With lighter as polarity, a light scheme takes the fixed role as nearer (90, then 80 for
      // the dim one) and a dark scheme takes the dim role as nearer (80, then 90).
      s.pair = ToneDeltaPair{fixedRole, dim, 10, Polarity::lighter, true};
    } else {
      s.background = dim;
      s.secondBackground = fixedRole;
      // Any role that is neither a fill nor onFixed lands here with the weaker curve, so the case
      // labels that call this lambda must list just the four roles of the family.
      s.curve = role == onFixed ? kOnColourCurve : kOnContainerCurve;
    }
    (void)onFixedVariant;
  };
  switch (role) {
    case R::primaryPaletteKeyColor:
    case R::surfaceTint:
      s.palette = Pal::primary;
      s.isBackground = role == R::surfaceTint;
      break;
    case R::secondaryPaletteKeyColor:
      s.palette = Pal::secondary;
      break;
    case R::tertiaryPaletteKeyColor:
      s.palette = Pal::tertiary;
      break;
    case R::neutralPaletteKeyColor:
    case R::shadow:
    case R::scrim:
      s.palette = Pal::neutral;
      break;
    case R::neutralVariantPaletteKeyColor:
      s.palette = Pal::neutralVariant;
      break;
    case R::errorPaletteKeyColor:
      s.palette = Pal::error;
      break;
    case R::background:
    case R::surface:
    case R::surfaceDim:
    case R::surfaceBright:
    case R::surfaceContainerLowest:
    case R::surfaceContainerLow:
    case R::surfaceContainer:
    case R::surfaceContainerHigh:
    case R::surfaceContainerHighest:
    case R::inverseSurface:
      s.palette = Pal::neutral;
      s.isBackground = true;
      break;
    case R::onBackground:
      s.palette = Pal::neutral;
      s.background = R::background;
      // At level 0 and above this matters only if the initial tone falls short of the ratio; below
      // 0 the ratio itself sets the tone.
      s.curve = ContrastCurve{3, 3, 4.5, 7};
      break;
    case R::onSurface:
      s.palette = Pal::neutral;
      s.background = highestSurface(dark);
      s.curve = kOnColourCurve;
      break;
    case R::surfaceVariant:
      s.palette = Pal::neutralVariant;
      s.isBackground = true;
      break;
    case R::onSurfaceVariant:
      s.palette = Pal::neutralVariant;
      s.background = highestSurface(dark);
      s.curve = kOnContainerCurve;
      break;
    case R::inverseOnSurface:
      s.palette = Pal::neutral;
      s.background = R::inverseSurface;
      s.curve = kOnColourCurve;
      break;
    case R::outline:
      s.palette = Pal::neutralVariant;
      s.background = highestSurface(dark);
      s.curve = ContrastCurve{1.5, 3, 4.5, 7};
      break;
    case R::outlineVariant:
      s.palette = Pal::neutralVariant;
      s.background = highestSurface(dark);
      s.curve = kContainerCurve;
      break;
    case R::inversePrimary:
      s.palette = Pal::primary;
      // Measured against the inverse surface, which is light in a dark scheme and dark in a light
      // one, so its tones run opposite to those of primary.
      s.background = R::inverseSurface;
      s.curve = kAccentCurve;
      break;
    case R::primary:
    case R::onPrimary:
    case R::primaryContainer:
    case R::onPrimaryContainer:
      accent(Pal::primary, R::primary, R::primaryContainer, R::onPrimary, R::onPrimaryContainer);
      break;
    case R::secondary:
    case R::onSecondary:
    case R::secondaryContainer:
    case R::onSecondaryContainer:
      accent(Pal::secondary, R::secondary, R::secondaryContainer, R::onSecondary, R::onSecondaryContainer);
      break;
    case R::tertiary:
    case R::onTertiary:
    case R::tertiaryContainer:
    case R::onTertiaryContainer:
      accent(Pal::tertiary, R::tertiary, R::tertiaryContainer, R::onTertiary, R::onTertiaryContainer);
      break;
    case R::error:
    case R::onError:
    case R::errorContainer:
    case R::onErrorContainer:
      accent(Pal::error, R::error, R::errorContainer, R::onError, R::onErrorContainer);
      break;
    case R::primaryFixed:
    case R::primaryFixedDim:
    case R::onPrimaryFixed:
    case R::onPrimaryFixedVariant:
      fixed(Pal::primary, R::primaryFixed, R::primaryFixedDim, R::onPrimaryFixed, R::onPrimaryFixedVariant);
      break;
    case R::secondaryFixed:
    case R::secondaryFixedDim:
    case R::onSecondaryFixed:
    case R::onSecondaryFixedVariant:
      fixed(Pal::secondary, R::secondaryFixed, R::secondaryFixedDim, R::onSecondaryFixed,
            R::onSecondaryFixedVariant);
      break;
    case R::tertiaryFixed:
    case R::tertiaryFixedDim:
    case R::onTertiaryFixed:
    case R::onTertiaryFixedVariant:
      fixed(Pal::tertiary, R::tertiaryFixed, R::tertiaryFixedDim, R::onTertiaryFixed, R::onTertiaryFixedVariant);
      break;
  }
  return s;
}

// A name's position is its role's enum value, and both lookup functions below rely on that. The
// compiler rejects too many names but not swapped ones, and a missing one leaves an empty entry at
// the end; change this list together with SchemeRole.
constexpr std::array<std::string_view, kSchemeRoleCount> kRoleNames = {
    "primaryPaletteKeyColor",
    "secondaryPaletteKeyColor",
    "tertiaryPaletteKeyColor",
    "neutralPaletteKeyColor",
    "neutralVariantPaletteKeyColor",
    "errorPaletteKeyColor",
    "background",
    "onBackground",
    "surface",
    "surfaceDim",
    "surfaceBright",
    "surfaceContainerLowest",
    "surfaceContainerLow",
    "surfaceContainer",
    "surfaceContainerHigh",
    "surfaceContainerHighest",
    "onSurface",
    "surfaceVariant",
    "onSurfaceVariant",
    "inverseSurface",
    "inverseOnSurface",
    "outline",
    "outlineVariant",
    "shadow",
    "scrim",
    "surfaceTint",
    "primary",
    "onPrimary",
    "primaryContainer",
    "onPrimaryContainer",
    "primaryFixed",
    "primaryFixedDim",
    "onPrimaryFixed",
    "onPrimaryFixedVariant",
    "inversePrimary",
    "secondary",
    "onSecondary",
    "secondaryContainer",
    "onSecondaryContainer",
    "secondaryFixed",
    "secondaryFixedDim",
    "onSecondaryFixed",
    "onSecondaryFixedVariant",
    "tertiary",
    "onTertiary",
    "tertiaryContainer",
    "onTertiaryContainer",
    "tertiaryFixed",
    "tertiaryFixedDim",
    "onTertiaryFixed",
    "onTertiaryFixedVariant",
    "error",
    "onError",
    "errorContainer",
    "onErrorContainer",
};

// Rounds to a whole tone, halves upwards, before comparing: 59.4 counts as 59 and prefers light,
// 59.5 counts as 60 and does not.
bool tonePrefersLightForeground(double tone) { return std::floor(tone + 0.5) < 60.0; }

// The tone on `bgTone` that reaches `ratio`, lighter or darker as the
// background prefers.
double foregroundTone(double bgTone, double ratio) {
  double lighter = lighterTone(bgTone, ratio);
  // No lighter tone reaches the ratio, so white stands in, and black likewise below. The function
  // therefore returns a usable tone even when the ratio itself is out of reach.
  if (lighter < 0.0) lighter = 100.0;
  double darker = darkerTone(bgTone, ratio);
  if (darker < 0.0) darker = 0.0;
  const double lighterRatio = ratioOfTones(lighter, bgTone);
  const double darkerRatio = ratioOfTones(darker, bgTone);
  if (tonePrefersLightForeground(bgTone)) {
    // Where neither reaches a high ratio, nearly equal ratios keep the
    // lighter tone, so a foreground does not flip to black.
    const bool negligibleDifference =
        std::abs(lighterRatio - darkerRatio) < 0.1 && lighterRatio < ratio && darkerRatio < ratio;
    // On tone 49.6 with ratio 7, white gives about 4.55 and black about 4.62; both miss and differ
    // by less than 0.1, so white is kept. On tone 50 they give about 4.48 and 4.68, the gap is too
    // wide, and black is chosen.
    return lighterRatio >= ratio || lighterRatio >= darkerRatio || negligibleDifference ? lighter : darker;
  }
  // Light backgrounds try the darker tone first and turn to the lighter one only if the darker
  // misses the ratio and is also the weaker of the two.
  return darkerRatio >= ratio || darkerRatio >= lighterRatio ? darker : lighter;
}

// Takes the bounds first and the value last; `lo` must not exceed `hi`.
double clampTone(double lo, double hi, double x) { return x < lo ? lo : (x > hi ? hi : x); }

}  // namespace

// The index is not checked, so the role must be a real enumerator below kSchemeRoleCount. The view
// points to a string literal and stays valid for the whole run.
std::string_view schemeRoleName(SchemeRole role) { return kRoleNames[static_cast<std::size_t>(role)]; }

// The inverse of schemeRoleName(): a linear search for an exact, case-sensitive match, with
// nullopt for an unknown name.
std::optional<SchemeRole> schemeRoleByName(std::string_view name) {
  for (std::size_t i = 0; i < kRoleNames.size(); ++i) {
    if (kRoleNames[i] == name) return static_cast<SchemeRole>(i);
  }
  return std::nullopt;
}

// The palettes take only the hue from the seed; their chromas are fixed, so a dull and a vivid
// seed of equal hue give the same palettes. The tertiary hue is turned by 60 degrees and wrapped,
// 330 becoming 30, and the error palette ignores the seed. source_ must stay declared before the
// palettes in the class, since members are initialised in declaration order and these read it.
TonalSpotScheme::TonalSpotScheme(std::uint32_t seedArgb, bool isDark, double contrastLevel)
    : source_(Hct::fromInt(seedArgb)),
      isDark_(isDark),
      contrastLevel_(contrastLevel),
      primary_(TonalPalette::fromHueAndChroma(source_.hue(), 36.0)),
      secondary_(TonalPalette::fromHueAndChroma(source_.hue(), 16.0)),
      tertiary_(TonalPalette::fromHueAndChroma(std::fmod(source_.hue() + 60.0, 360.0), 24.0)),
      neutral_(TonalPalette::fromHueAndChroma(source_.hue(), 6.0)),
      neutralVariant_(TonalPalette::fromHueAndChroma(source_.hue(), 8.0)),
      error_(TonalPalette::fromHueAndChroma(25.0, 84.0)) {}

namespace {

const TonalPalette& paletteOf(const TonalSpotScheme& s, Pal pal) {
  switch (pal) {
    case Pal::primary:
      return s.primaryPalette();
    case Pal::secondary:
      return s.secondaryPalette();
    case Pal::tertiary:
      return s.tertiaryPalette();
    case Pal::neutral:
      return s.neutralPalette();
    case Pal::neutralVariant:
      return s.neutralVariantPalette();
    case Pal::error:
      return s.errorPalette();
  }
  return s.neutralPalette();
}

// The role's own tone, before contrast is taken into account.
double initialTone(R role, const TonalSpotScheme& s) {
  const bool dark = s.isDark();
  const double level = s.contrastLevel();
  // The dark value comes first and the light one second; swapping them inverts a role.
  auto pick = [dark](double d, double l) { return dark ? d : l; };
  switch (role) {
    case R::primaryPaletteKeyColor:
      return s.primaryPalette().keyColor().tone();
    case R::secondaryPaletteKeyColor:
      return s.secondaryPalette().keyColor().tone();
    case R::tertiaryPaletteKeyColor:
      return s.tertiaryPalette().keyColor().tone();
    case R::neutralPaletteKeyColor:
      return s.neutralPalette().keyColor().tone();
    case R::neutralVariantPaletteKeyColor:
      return s.neutralVariantPalette().keyColor().tone();
    case R::errorPaletteKeyColor:
      return s.errorPalette().keyColor().tone();
    case R::background:
    case R::surface:
      return pick(6, 98);
    case R::surfaceDim:
      // Here the curve carries tones, not ratios: in a light scheme 87 at level 0, 83.5 at 0.25
      // and 80 at 0.5.
      return dark ? 6 : ContrastCurve{87, 87, 80, 75}.get(level);
    case R::surfaceBright:
      return dark ? ContrastCurve{24, 24, 29, 34}.get(level) : 98;
    case R::surfaceContainerLowest:
      // In a dark scheme this surface sinks towards black as contrast rises while the other
      // containers get lighter, which widens the steps between them.
      return dark ? ContrastCurve{4, 4, 2, 0}.get(level) : 100;
    case R::surfaceContainerLow:
      return dark ? ContrastCurve{10, 10, 11, 12}.get(level) : ContrastCurve{96, 96, 96, 95}.get(level);
    case R::surfaceContainer:
      return dark ? ContrastCurve{12, 12, 16, 20}.get(level) : ContrastCurve{94, 94, 92, 90}.get(level);
    case R::surfaceContainerHigh:
      return dark ? ContrastCurve{17, 17, 21, 25}.get(level) : ContrastCurve{92, 92, 88, 85}.get(level);
    case R::surfaceContainerHighest:
      return dark ? ContrastCurve{22, 22, 26, 30}.get(level) : ContrastCurve{90, 90, 84, 80}.get(level);
    case R::onBackground:
    case R::onSurface:
      return pick(90, 10);
    case R::surfaceVariant:
      return pick(30, 90);
    case R::onSurfaceVariant:
      return pick(80, 30);
    case R::inverseSurface:
      return pick(90, 20);
    case R::inverseOnSurface:
      return pick(20, 95);
    case R::outline:
      return pick(60, 50);
    case R::outlineVariant:
      return pick(30, 80);
    case R::shadow:
    case R::scrim:
      return 0;
    case R::surfaceTint:
    case R::primary:
    case R::secondary:
    case R::tertiary:
    case R::error:
      return pick(80, 40);
    case R::onPrimary:
    case R::onSecondary:
    case R::onTertiary:
    case R::onError:
      return pick(20, 100);
    case R::primaryContainer:
    case R::secondaryContainer:
    case R::tertiaryContainer:
    case R::errorContainer:
      return pick(30, 90);
    case R::onPrimaryContainer:
    case R::onSecondaryContainer:
    case R::onTertiaryContainer:
    case R::onErrorContainer:
      return pick(90, 30);
    case R::inversePrimary:
      return pick(40, 80);
    case R::primaryFixed:
    case R::secondaryFixed:
    case R::tertiaryFixed:
      // The fixed fills and their text start from the same tones in dark and light schemes, unlike
      // the roles that go through pick().
      return 90;
    case R::primaryFixedDim:
    case R::secondaryFixedDim:
    case R::tertiaryFixedDim:
      return 80;
    case R::onPrimaryFixed:
    case R::onSecondaryFixed:
    case R::onTertiaryFixed:
      return 10;
    case R::onPrimaryFixedVariant:
    case R::onSecondaryFixedVariant:
    case R::onTertiaryFixedVariant:
      return 30;
  }
  return 50;
}

}  // namespace

// Solves a role by first solving its background through recursion, for example onPrimary, then
// primary, then a surface. The chain ends because surfaces name no background; a cycle among
// backgrounds in specOf() would recurse without end. Nothing is stored, so each call works the
// chain out afresh.
double TonalSpotScheme::tone(SchemeRole role) const {
  const RoleSpec spec = specOf(role, isDark_);
  const bool decreasingContrast = contrastLevel_ < 0;

  if (spec.pair) {
    // Two roles solved together: each reaches its contrast on the
    // background, then they are pushed `delta` apart.
    const ToneDeltaPair& pair = *spec.pair;
    const bool aIsNearer =
        pair.polarity == Polarity::nearer || (pair.polarity == Polarity::lighter && !isDark_);
    const R nearer = aIsNearer ? pair.roleA : pair.roleB;
    const R farther = aIsNearer ? pair.roleB : pair.roleA;
    const bool amNearer = role == nearer;
    // The farther role lies above the nearer in a dark scheme and below it in a light one.
    // Multiplying a difference by this sign makes a correctly ordered gap positive in both.
    const double expansionDir = isDark_ ? 1 : -1;
    double nTone = initialTone(nearer, *this);
    double fTone = initialTone(farther, *this);
    // Both specs are fetched whichever role was asked for, since the spacing step below needs both
    // tones.
    const RoleSpec nearerSpec = specOf(nearer, isDark_);
    const RoleSpec fartherSpec = specOf(farther, isDark_);
    if (spec.background && nearerSpec.curve && fartherSpec.curve) {
      const double bgTone = tone(*spec.background);
      const double nContrast = nearerSpec.curve->get(contrastLevel_);
      const double fContrast = fartherSpec.curve->get(contrastLevel_);
      if (ratioOfTones(bgTone, nTone) < nContrast) nTone = foregroundTone(bgTone, nContrast);
      if (ratioOfTones(bgTone, fTone) < fContrast) fTone = foregroundTone(bgTone, fContrast);
      // Below level 0 an initial tone may have more contrast than wanted, which the two checks
      // above leave alone. Solving again from the ratio brings it down to the curve.
      if (decreasingContrast) {
        nTone = foregroundTone(bgTone, nContrast);
        fTone = foregroundTone(bgTone, fContrast);
      }
    }
    // In a light scheme, nearer 45 and farther 40 have a gap of 5, so with delta 10 the farther
    // moves to 35. Initial tones 90 and 40 have a gap of 50 and stay.
    if ((fTone - nTone) * expansionDir < pair.delta) {
      fTone = clampTone(0, 100, nTone + pair.delta * expansionDir);
      // Clamping can eat up the gap. In a dark scheme with nearer at 95, the farther stops at 100
      // rather than 105, so the nearer steps back to 90.
      if ((fTone - nTone) * expansionDir < pair.delta) nTone = clampTone(0, 100, fTone - pair.delta * expansionDir);
    }
    // Tones 50 to 59 sit between light and dark; nothing stays there.
    if (50 <= nTone && nTone < 60) {
      // The nearer role leaves the band in the direction of expansion and takes the farther along
      // if needed: 55 and 65 become 60 and 70 in a dark scheme, 55 and 45 become 49 and 39 in a
      // light one.
      if (expansionDir > 0) {
        nTone = 60;
        fTone = std::max(fTone, nTone + pair.delta * expansionDir);
      } else {
        nTone = 49;
        fTone = std::min(fTone, nTone + pair.delta * expansionDir);
      }
    } else if (50 <= fTone && fTone < 60) {
      if (pair.stayTogether) {
        if (expansionDir > 0) {
          nTone = 60;
          fTone = std::max(fTone, nTone + pair.delta * expansionDir);
        } else {
          nTone = 49;
          fTone = std::min(fTone, nTone + pair.delta * expansionDir);
        }
      } else {
        // Only the farther role moves, and away from the nearer one, so the gap already ensured
        // above can only grow.
        fTone = expansionDir > 0 ? 60 : 49;
      }
    }
    return amNearer ? nTone : fTone;
  }

  double answer = initialTone(role, *this);
  if (!spec.background || !spec.curve) return answer;
  const double bgTone = tone(*spec.background);
  const double desiredRatio = spec.curve->get(contrastLevel_);
  // The initial tone stays while it has enough contrast. In a light scheme onSurface keeps 10 on
  // tone 87 at level 0, about 12 against the 7 required. At level 1 the background is 75 and 21 is
  // required, which no tone reaches, so it becomes 0.
  if (ratioOfTones(bgTone, answer) < desiredRatio) answer = foregroundTone(bgTone, desiredRatio);
  if (decreasingContrast) answer = foregroundTone(bgTone, desiredRatio);
  if (spec.isBackground && 50 <= answer && answer < 60) {
    answer = ratioOfTones(49, bgTone) >= desiredRatio ? 49 : 60;
  }
  if (!spec.secondBackground) return answer;

  // On two backgrounds: a tone that reaches the ratio on both.
  const double bgTone1 = bgTone;
  const double bgTone2 = tone(*spec.secondBackground);
  const double upper = std::max(bgTone1, bgTone2);
  const double lower = std::min(bgTone1, bgTone2);
  if (ratioOfTones(upper, answer) >= desiredRatio && ratioOfTones(lower, answer) >= desiredRatio) return answer;
  // A lighter text tone has its hardest case on the lighter background and a darker one on the
  // darker background. Solving against that extreme covers the other background as well.
  const double lightOption = lighterTone(upper, desiredRatio);
  const double darkOption = darkerTone(lower, desiredRatio);
  int available = 0;
  double onlyOption = 0;
  // Compares with the exact -1 that lighterTone() and darkerTone() return when no tone reaches the
  // ratio.
  if (lightOption != -1) {
    ++available;
    onlyOption = lightOption;
  }
  if (darkOption != -1) {
    ++available;
    onlyOption = darkOption;
  }
  // One background that prefers light text is enough to choose the light side, even where only a
  // dark option exists; white is then the fallback.
  if (tonePrefersLightForeground(bgTone1) || tonePrefersLightForeground(bgTone2)) {
    return lightOption < 0 ? 100 : lightOption;
  }
  if (available == 1) return onlyOption;
  // Reached with both options or with none: the dark one wins if it exists, otherwise black is
  // used.
  return darkOption < 0 ? 0 : darkOption;
}

// Contrast is settled on tones alone; the palette then supplies hue and chroma at the solved tone.
std::uint32_t TonalSpotScheme::color(SchemeRole role) const {
  return paletteOf(*this, specOf(role, isDark_).palette).tone(tone(role));
}

}  // namespace qm::ui::material
