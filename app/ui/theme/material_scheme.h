#pragma once

// The Material 3 tonal-spot colour scheme of a seed colour: the colour roles
// of the dynamic-colour system (2021 rules) resolved at a contrast level,
// for a dark or a light theme. The welcome theme is made from it.
//
// A port of parts of Material Color Utilities (Copyright 2021 Google LLC,
// Apache License 2.0; the notice is kept in material_scheme.cc): only the
// tonal-spot variant.

#include <cstdint>
#include <optional>
#include <string_view>

#include "app/ui/theme/material_color.h"

namespace qm::ui::material {

enum class SchemeRole {
  primaryPaletteKeyColor,
  secondaryPaletteKeyColor,
  tertiaryPaletteKeyColor,
  neutralPaletteKeyColor,
  neutralVariantPaletteKeyColor,
  errorPaletteKeyColor,
  background,
  onBackground,
  surface,
  surfaceDim,
  surfaceBright,
  surfaceContainerLowest,
  surfaceContainerLow,
  surfaceContainer,
  surfaceContainerHigh,
  surfaceContainerHighest,
  onSurface,
  surfaceVariant,
  onSurfaceVariant,
  inverseSurface,
  inverseOnSurface,
  outline,
  outlineVariant,
  shadow,
  scrim,
  surfaceTint,
  primary,
  onPrimary,
  primaryContainer,
  onPrimaryContainer,
  primaryFixed,
  primaryFixedDim,
  onPrimaryFixed,
  onPrimaryFixedVariant,
  inversePrimary,
  secondary,
  onSecondary,
  secondaryContainer,
  onSecondaryContainer,
  secondaryFixed,
  secondaryFixedDim,
  onSecondaryFixed,
  onSecondaryFixedVariant,
  tertiary,
  onTertiary,
  tertiaryContainer,
  onTertiaryContainer,
  tertiaryFixed,
  tertiaryFixedDim,
  onTertiaryFixed,
  onTertiaryFixedVariant,
  error,
  onError,
  errorContainer,
  onErrorContainer,
};
inline constexpr int kSchemeRoleCount = static_cast<int>(SchemeRole::onErrorContainer) + 1;

// The role's name as the dynamic-colour system spells it ("onPrimary").
std::string_view schemeRoleName(SchemeRole role);
std::optional<SchemeRole> schemeRoleByName(std::string_view name);

class TonalSpotScheme {
 public:
  // `contrastLevel`: -1 (reduced) … 0 (standard) … 1 (high).
  TonalSpotScheme(std::uint32_t seedArgb, bool isDark, double contrastLevel = 0.0);

  bool isDark() const { return isDark_; }
  double contrastLevel() const { return contrastLevel_; }
  // The role's ARGB colour.
  std::uint32_t color(SchemeRole role) const;
  // The role's tone before it becomes a colour.
  double tone(SchemeRole role) const;

  const TonalPalette& primaryPalette() const { return primary_; }
  const TonalPalette& secondaryPalette() const { return secondary_; }
  const TonalPalette& tertiaryPalette() const { return tertiary_; }
  const TonalPalette& neutralPalette() const { return neutral_; }
  const TonalPalette& neutralVariantPalette() const { return neutralVariant_; }
  const TonalPalette& errorPalette() const { return error_; }

 private:
  Hct source_;
  bool isDark_;
  double contrastLevel_;
  TonalPalette primary_, secondary_, tertiary_, neutral_, neutralVariant_, error_;
};

}  // namespace qm::ui::material
