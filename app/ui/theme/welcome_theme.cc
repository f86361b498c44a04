#include "app/ui/theme/welcome_theme.h"

#include "app/ui/theme/material_scheme.h"

namespace qm::ui {

ColorScheme schemeFromSeed(std::uint32_t seed, Brightness brightness) {
  using material::SchemeRole;
  const material::TonalSpotScheme scheme(seed, brightness == Brightness::dark, 0.0);
  auto c = [&scheme](SchemeRole role) { return Color(scheme.color(role)); };
  ColorScheme s;
  s.brightness = brightness;
  s.primary = c(SchemeRole::primary);
  s.onPrimary = c(SchemeRole::onPrimary);
  s.primaryContainer = c(SchemeRole::primaryContainer);
  s.onPrimaryContainer = c(SchemeRole::onPrimaryContainer);
  s.secondary = c(SchemeRole::secondary);
  s.onSecondary = c(SchemeRole::onSecondary);
  s.secondaryContainer = c(SchemeRole::secondaryContainer);
  s.onSecondaryContainer = c(SchemeRole::onSecondaryContainer);
  s.tertiary = c(SchemeRole::tertiary);
  s.onTertiary = c(SchemeRole::onTertiary);
  s.tertiaryContainer = c(SchemeRole::tertiaryContainer);
  s.onTertiaryContainer = c(SchemeRole::onTertiaryContainer);
  s.error = c(SchemeRole::error);
  s.onError = c(SchemeRole::onError);
  s.errorContainer = c(SchemeRole::errorContainer);
  s.onErrorContainer = c(SchemeRole::onErrorContainer);
  s.background = c(SchemeRole::background);
  s.onBackground = c(SchemeRole::onBackground);
  s.surface = c(SchemeRole::surface);
  s.onSurface = c(SchemeRole::onSurface);
  s.surfaceVariant = c(SchemeRole::surfaceVariant);
  s.onSurfaceVariant = c(SchemeRole::onSurfaceVariant);
  s.outline = c(SchemeRole::outline);
  s.outlineVariant = c(SchemeRole::outlineVariant);
  s.shadow = c(SchemeRole::shadow);
  s.scrim = c(SchemeRole::scrim);
  s.inverseSurface = c(SchemeRole::inverseSurface);
  s.onInverseSurface = c(SchemeRole::inverseOnSurface);
  s.inversePrimary = c(SchemeRole::inversePrimary);
  s.surfaceDim = c(SchemeRole::surfaceDim);
  s.surfaceBright = c(SchemeRole::surfaceBright);
  s.surfaceContainerLowest = c(SchemeRole::surfaceContainerLowest);
  s.surfaceContainerLow = c(SchemeRole::surfaceContainerLow);
  s.surfaceContainer = c(SchemeRole::surfaceContainer);
  s.surfaceContainerHigh = c(SchemeRole::surfaceContainerHigh);
  s.surfaceContainerHighest = c(SchemeRole::surfaceContainerHighest);
  return s;
}

std::shared_ptr<const Theme> welcomeTheme() {
  static const std::shared_ptr<const Theme> theme = [] {
    Theme t;
    t.colors = schemeFromSeed(kWelcomeSeed, Brightness::dark);
    t.colors.surface = Color(kWelcomeSurface);
    t.windowBackground = Color(kWelcomeSurface);
    t.useMaterial3 = true;
    t.fontFamily = "Inter";
    t.fontFallbacks = defaultFontFallbacks();
    t.text = defaultTextTheme();
    for (TextStyle& style : t.text.styles) {
      style.family = "Inter";
      style.color = t.colors.onSurface;
      style.fallbacks = defaultFontFallbacks();
    }
    t.legacyButton = legacyButtonFor(t.colors);
    return std::make_shared<const Theme>(std::move(t));
  }();
  return theme;
}

}  // namespace qm::ui
