/*
 * Fills in and combines the plain data of theme.h. completeScheme turns a partial colour scheme
 * into a full one, and legacyButtonFor builds such a partial scheme and passes it through the same
 * rule. The other functions supply the default type scale and fallback fonts, layer one button
 * style over another, and keep a theme's extensions unique by type.
 */
#include "app/ui/theme/theme.h"

namespace qm::ui {

ColorScheme completeScheme(const PartialColorScheme& p) {
  ColorScheme s;
  s.brightness = p.brightness;
  s.primary = p.primary;
  s.onPrimary = p.onPrimary;
  s.primaryContainer = p.primaryContainer;
  s.onPrimaryContainer = p.onPrimaryContainer;
  s.secondary = p.secondary;
  s.onSecondary = p.onSecondary;
  s.secondaryContainer = p.secondaryContainer;
  s.onSecondaryContainer = p.onSecondaryContainer;
  s.tertiary = p.tertiary;
  s.onTertiary = p.onTertiary;
  s.tertiaryContainer = p.tertiaryContainer;
  s.onTertiaryContainer = p.onTertiaryContainer;
  s.error = p.error;
  s.onError = p.onError;
  s.background = p.background;
  s.onBackground = p.onBackground;
  s.surface = p.surface;
  s.onSurface = p.onSurface;
  // From here on the roles are optional. Each fallback reads p, not a role just filled in s, so
  // the order of these lines does not matter. A container and its "on" colour fall back
  // separately: setting errorContainer alone still leaves onErrorContainer equal to onError.
  s.errorContainer = p.errorContainer.value_or(p.error);
  s.onErrorContainer = p.onErrorContainer.value_or(p.onError);
  s.surfaceVariant = p.surfaceVariant.value_or(p.surface);
  s.onSurfaceVariant = p.onSurfaceVariant.value_or(p.onSurface);
  s.outline = p.outline.value_or(p.onSurface);
  s.outlineVariant = p.outlineVariant.value_or(p.onSurface);
  s.shadow = p.shadow.value_or(kBlack);
  s.scrim = p.scrim.value_or(kBlack);
  s.inverseSurface = p.inverseSurface.value_or(p.onSurface);
  s.onInverseSurface = p.onInverseSurface.value_or(p.surface);
  s.inversePrimary = p.inversePrimary.value_or(p.onPrimary);
  s.surfaceDim = p.surfaceDim.value_or(p.surface);
  s.surfaceBright = p.surfaceBright.value_or(p.surface);
  s.surfaceContainerLowest = p.surfaceContainerLowest.value_or(p.surface);
  s.surfaceContainerLow = p.surfaceContainerLow.value_or(p.surface);
  s.surfaceContainer = p.surfaceContainer.value_or(p.surface);
  s.surfaceContainerHigh = p.surfaceContainerHigh.value_or(p.surface);
  s.surfaceContainerHighest = p.surfaceContainerHighest.value_or(p.surface);
  return s;
}

TextTheme defaultTextTheme() {
  struct Scale {
    double size;
    int weight;
    double spacing;
  };
  // The Material 3 type scale.
  static constexpr Scale scale[kTextRoleCount] = {
      {57, 400, -0.25}, {45, 400, 0}, {36, 400, 0},    // display
      {32, 400, 0},     {28, 400, 0}, {24, 400, 0},    // headline
      {22, 400, 0},     {16, 500, 0.15}, {14, 500, 0.1},  // title
      {16, 400, 0.5},   {14, 400, 0.25}, {12, 400, 0.4},  // body
      {14, 500, 0.1},   {12, 500, 0.5}, {11, 500, 0.5},   // label
  };
  TextTheme theme;
  for (std::size_t i = 0; i < kTextRoleCount; ++i) {
    theme.styles[i].size = scale[i].size;
    theme.styles[i].weight = scale[i].weight;
    theme.styles[i].letterSpacing = scale[i].spacing;
  }
  return theme;
}

// Starts from a copy of this style and takes from base only what is empty. A new member of
// ButtonStyle needs its own fill line, or base's value for it is lost.
ButtonStyle ButtonStyle::mergedOver(const ButtonStyle& base) const {
  ButtonStyle out = *this;
  auto fill = [](auto& mine, const auto& theirs) {
    // Tests whether the optional holds a value, not the value itself: compact set to false here
    // still wins over true in base. A set textStyle likewise wins whole; its fields are not
    // merged.
    if (!mine) mine = theirs;
  };
  fill(out.background, base.background);
  fill(out.foreground, base.foreground);
  fill(out.side, base.side);
  fill(out.cornerRadius, base.cornerRadius);
  fill(out.labelWeight, base.labelWeight);
  fill(out.textStyle, base.textStyle);
  fill(out.padding, base.padding);
  fill(out.minimumWidth, base.minimumWidth);
  fill(out.minimumHeight, base.minimumHeight);
  fill(out.compact, base.compact);
  fill(out.shrinkTapTargets, base.shrinkTapTargets);
  return out;
}

// The extension must not be null, since its type() is called here and in later lookups.
void Theme::putExtension(std::shared_ptr<const ThemeExtension> extension) {
  for (auto& e : extensions) {
    if (e->type() == extension->type()) {
      // Replaces in place, so the order of the others is kept. The return is needed because
      // extension is empty after the move.
      e = std::move(extension);
      return;
    }
  }
  extensions.push_back(std::move(extension));
}

const std::vector<std::string>& defaultFontFallbacks() {
  static const std::vector<std::string> fallbacks = {"NotoSansArabic", "NotoSansThai", "NotoSansDevanagari"};
  return fallbacks;
}

LegacyButtonTheme legacyButtonFor(const ColorScheme& scheme) {
  PartialColorScheme baseline;
  if (scheme.isDark()) {
    baseline.brightness = Brightness::dark;
    baseline.primary = Color(0xFFBB86FC);
    baseline.onPrimary = kBlack;
    baseline.secondary = Color(0xFF03DAC6);
    baseline.onSecondary = kBlack;
    baseline.error = Color(0xFFCF6679);
    baseline.onError = kBlack;
    baseline.surface = baseline.background = Color(0xFF121212);
    baseline.onSurface = baseline.onBackground = kWhite;
  } else {
    baseline.brightness = Brightness::light;
    baseline.primary = Color(0xFF6200EE);
    baseline.onPrimary = kWhite;
    baseline.secondary = Color(0xFF03DAC6);
    baseline.onSecondary = kBlack;
    baseline.error = Color(0xFFB00020);
    baseline.onError = kWhite;
    baseline.surface = baseline.background = kWhite;
    baseline.onSurface = baseline.onBackground = kBlack;
  }
  // The baseline's own replacements, then the theme's three.
  baseline.primary = scheme.primary;
  // Surfaces and "on" colours stay those of the baseline; only the accents follow the scheme.
  baseline.secondary = scheme.secondary;
  baseline.error = scheme.error;
  // These copies must follow the replacements above. With a light scheme whose primary is
  // 0xFF4A3D5C, primaryContainer becomes 0xFF4A3D5C too, while onPrimaryContainer is the
  // baseline's white.
  baseline.primaryContainer = baseline.primary;
  baseline.onPrimaryContainer = baseline.onPrimary;
  baseline.secondaryContainer = baseline.secondary;
  baseline.onSecondaryContainer = baseline.onSecondary;
  baseline.tertiary = baseline.tertiaryContainer = baseline.secondary;
  baseline.onTertiary = baseline.onTertiaryContainer = baseline.onSecondary;
  LegacyButtonTheme legacy;
  legacy.textIsPrimary = true;
  legacy.buttonColor = scheme.primary;
  legacy.minWidth = 88;
  legacy.height = 36;
  // errorContainer was left open, so it takes the replaced error colour here.
  legacy.colorScheme = completeScheme(baseline);
  return legacy;
}

}  // namespace qm::ui
