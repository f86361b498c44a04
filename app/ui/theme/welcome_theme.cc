#include "app/ui/theme/welcome_theme.h"

namespace qm::ui {

// The dark tonal-spot scheme of the welcome seed (0xFF3B67E8) at standard
// contrast, as the Material colour utilities compute it: the values were made
// once by the reference package (material_vectors/ says how), and the test
// compares every role with that output. Only this one scheme is ever shown,
// so the colour space it comes from is not part of the program.
ColorScheme welcomeScheme() {
  ColorScheme s;
  s.brightness = Brightness::dark;
  s.primary = Color(0xFFB6C4FF);
  s.onPrimary = Color(0xFF1D2D61);
  s.primaryContainer = Color(0xFF344479);
  s.onPrimaryContainer = Color(0xFFDCE1FF);
  s.secondary = Color(0xFFC2C5DD);
  s.onSecondary = Color(0xFF2B3042);
  s.secondaryContainer = Color(0xFF414659);
  s.onSecondaryContainer = Color(0xFFDEE1F9);
  s.tertiary = Color(0xFFE3BADA);
  s.onTertiary = Color(0xFF432740);
  s.tertiaryContainer = Color(0xFF5B3D57);
  s.onTertiaryContainer = Color(0xFFFFD7F6);
  s.error = Color(0xFFFFB4AB);
  s.onError = Color(0xFF690005);
  s.errorContainer = Color(0xFF93000A);
  s.onErrorContainer = Color(0xFFFFDAD6);
  s.background = Color(0xFF121318);
  s.onBackground = Color(0xFFE3E1E9);
  s.surface = Color(0xFF121318);
  s.onSurface = Color(0xFFE3E1E9);
  s.surfaceVariant = Color(0xFF45464F);
  s.onSurfaceVariant = Color(0xFFC6C6D0);
  s.outline = Color(0xFF8F909A);
  s.outlineVariant = Color(0xFF45464F);
  s.shadow = Color(0xFF000000);
  s.scrim = Color(0xFF000000);
  s.inverseSurface = Color(0xFFE3E1E9);
  s.onInverseSurface = Color(0xFF2F3036);
  s.inversePrimary = Color(0xFF4D5C92);
  s.surfaceDim = Color(0xFF121318);
  s.surfaceBright = Color(0xFF38393F);
  s.surfaceContainerLowest = Color(0xFF0D0E13);
  s.surfaceContainerLow = Color(0xFF1A1B21);
  s.surfaceContainer = Color(0xFF1E1F25);
  s.surfaceContainerHigh = Color(0xFF292A2F);
  s.surfaceContainerHighest = Color(0xFF34343A);
  return s;
}

std::shared_ptr<const Theme> welcomeTheme() {
  static const std::shared_ptr<const Theme> theme = [] {
    Theme t;
    t.colors = welcomeScheme();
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
