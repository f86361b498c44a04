/*
 * Turns a parsed theme pack into an immutable Theme. Colour texts go through hexToColor into a
 * partial scheme, completeScheme fills in the rest, and the later parts of the theme read the
 * completed scheme instead of the pack's texts. Optional pack settings then override role colours
 * and built-in defaults. Because the Theme is a local value until the last line, a colour text
 * that throws on the way leaves nothing half built for the caller.
 */
#include "app/ui/theme/theme_data_factory.h"

#include "app/ui/theme/custom_colors.h"

namespace qm::ui {

std::shared_ptr<const Theme> createThemeDataFromParsed(const ParsedThemeData& pack) {
  const ParsedColorScheme& c = pack.colorScheme;
  PartialColorScheme s;
  s.brightness = pack.isDark ? Brightness::dark : Brightness::light;
  s.primary = hexToColor(c.primary);
  s.onPrimary = hexToColor(c.onPrimary);
  s.primaryContainer = hexToColor(c.primaryContainer);
  s.onPrimaryContainer = hexToColor(c.onPrimaryContainer);
  s.secondary = hexToColor(c.secondary);
  s.onSecondary = hexToColor(c.onSecondary);
  s.secondaryContainer = hexToColor(c.secondaryContainer);
  s.onSecondaryContainer = hexToColor(c.onSecondaryContainer);
  s.tertiary = hexToColor(c.tertiary);
  s.onTertiary = hexToColor(c.onTertiary);
  s.tertiaryContainer = hexToColor(c.tertiaryContainer);
  s.onTertiaryContainer = hexToColor(c.onTertiaryContainer);
  s.error = hexToColor(c.error);
  s.onError = hexToColor(c.onError);
  s.errorContainer = hexToColor(c.errorContainer);
  s.onErrorContainer = hexToColor(c.onErrorContainer);
  s.background = hexToColor(c.background);
  s.onBackground = hexToColor(c.onBackground);
  s.surface = hexToColor(c.surface);
  s.onSurface = hexToColor(c.onSurface);
  s.surfaceVariant = hexToColor(c.surfaceVariant);
  s.onSurfaceVariant = hexToColor(c.onSurfaceVariant);
  s.outline = hexToColor(c.outline);
  s.outlineVariant = hexToColor(c.outlineVariant);
  s.shadow = hexToColor(c.shadow);
  s.scrim = hexToColor(c.scrim);
  s.inverseSurface = hexToColor(c.inverseSurface);
  s.onInverseSurface = hexToColor(c.onInverseSurface);
  s.inversePrimary = hexToColor(c.inversePrimary);

  Theme t;
  t.colors = completeScheme(s);
  // Refers into t instead of copying, so it must not be used once t is moved into the shared
  // pointer at the end.
  const ColorScheme& scheme = t.colors;
  t.useMaterial3 = true;
  t.windowBackground = scheme.background;
  t.legacyButton = legacyButtonFor(scheme);

  if (pack.customColors) {
    const ParsedCustomColors& p = *pack.customColors;
    // Position is the only link between a text and its colour slot, so this list must keep the
    // order in which CustomColors indexes its values. An entry too few would leave a null pointer
    // for the loop to dereference.
    const std::optional<std::string>* texts[CustomColors::kCount] = {
        &p.success,       &p.onSuccess,       &p.glowPrimary, &p.onGlowPrimary,        &p.glowSecondary,
        &p.onGlowSecondary, &p.accentText1, &p.accentText2, &p.surfaceVariantBorder, &p.interactiveElementBorder};
    CustomColors::Values values;
    for (std::size_t i = 0; i < CustomColors::kCount; ++i) {
      // The first star reaches the optional, the second its text; an absent colour is skipped and
      // does not fail the pack.
      if (*texts[i]) values[i] = hexToColor(**texts[i]);
    }
    // Depends on the section being there, not on its content: an empty "customColors" object still
    // adds the extension.
    t.extensions.push_back(std::make_shared<const CustomColors>(values));
  }

  std::string family = kDefaultPackFontFamily;
  if (pack.typography && pack.typography->fontFamily) family = *pack.typography->fontFamily;
  t.fontFamily = family;
  t.fontFallbacks = defaultFontFallbacks();
  t.text = defaultTextTheme();
  for (TextStyle& style : t.text.styles) {
    style.family = family;
    style.color = scheme.onBackground;
    style.fallbacks = defaultFontFallbacks();
  }

  // An absent section becomes one with no fields set, so the code below tests single settings
  // only.
  const ParsedComponentStyles styles = pack.componentStyles.value_or(ParsedComponentStyles{});
  // The opacity setting counts only together with a background colour; without one the card takes
  // the surface role unchanged.
  if (styles.cardBackgroundColor) {
    t.card.color = hexToColor(*styles.cardBackgroundColor).withOpacity(styles.cardBackgroundColorOpacity.value_or(1.0));
  } else {
    t.card.color = scheme.surface;
  }
  t.card.elevation = styles.cardElevation;
  // The border settings are looked at only when a radius is given. With a colour but no radius the
  // card shape stays unset, and the colour text is not even parsed.
  if (styles.cardBorderRadius) {
    CardShape shape;
    shape.radius = *styles.cardBorderRadius;
    if (styles.cardBorderColor) {
      shape.border = BorderSide{hexToColor(*styles.cardBorderColor), styles.cardBorderWidth.value_or(1.0)};
    }
    t.card.shape = shape;
  }

  t.elevatedButton.background = scheme.primary;
  t.elevatedButton.foreground = scheme.onPrimary;
  t.outlinedButton.foreground = scheme.primary;
  t.outlinedButton.side = BorderSide{scheme.primary, 1};
  t.textButton.foreground = scheme.primary;
  if (styles.buttonBorderRadius) {
    t.elevatedButton.cornerRadius = t.outlinedButton.cornerRadius = t.textButton.cornerRadius =
        *styles.buttonBorderRadius;
  }

  // One radius serves both the focused and the enabled border, so a field keeps its corners when
  // focus changes.
  const double fieldRadius = styles.inputFieldBorderRadius.value_or(8.0);
  t.inputDecoration.labelColor = scheme.onSurface.withOpacity(0.7);
  t.inputDecoration.hintColor = scheme.onSurface.withOpacity(0.5);
  t.inputDecoration.fillColor = scheme.surfaceVariant.withOpacity(0.3);
  t.inputDecoration.focusedBorder = OutlineBorder{
      BorderSide{styles.inputFieldFocusedBorderColor ? hexToColor(*styles.inputFieldFocusedBorderColor)
                                                     : scheme.primary,
                 1},
      fieldRadius};
  t.inputDecoration.enabledBorder = OutlineBorder{
      BorderSide{styles.inputFieldEnabledBorderColor ? hexToColor(*styles.inputFieldEnabledBorderColor)
                                                     : scheme.outline,
                 1},
      fieldRadius};

  t.appBar.background = scheme.surface;
  t.appBar.foreground = scheme.onSurface;
  t.appBar.elevation = 0;
  return std::make_shared<const Theme>(std::move(t));
}

}  // namespace qm::ui
