// The Light theme: dark slate on warm white.

#include "app/ui/theme/built_in_parts.h"
#include "app/ui/theme/built_in_theme.h"

namespace qm::ui {

// Builds the theme on the first call and hands the same object to later callers; a function-local
// static is initialised once even if several threads arrive together. The theme is const, so a
// caller wanting a variant copies it and changes the copy.
std::shared_ptr<const Theme> lightTheme() {
  static const std::shared_ptr<const Theme> theme = [] {
    PartialColorScheme s;
    // Also selects the light factors in DesktopTokens::from, such as 0.9 instead of 0.7 for the
    // toolbar.
    s.brightness = Brightness::light;
    s.primary = Color(0xFF2F4F4F);
    s.onPrimary = Color(0xFFFFFFFF);
    s.primaryContainer = Color(0xFF1C3A3A);
    s.onPrimaryContainer = Color(0xFFFFFFFF);
    s.secondary = Color(0xFFD2691E);
    s.onSecondary = Color(0xFFFFFFFF);
    s.secondaryContainer = Color(0xFFF5CBA7);
    s.onSecondaryContainer = Color(0xFF1C3A3A);
    s.tertiary = Color(0xFFDAA520);
    s.onTertiary = Color(0xFFFFFFFF);
    s.tertiaryContainer = Color(0xFFFFF2B2);
    s.onTertiaryContainer = Color(0xFF1C3A3A);
    s.error = Color(0xFFB22222);
    s.onError = Color(0xFFFFFFFF);
    s.surface = Color(0xFFFFFFFF);
    s.onSurface = Color(0xFF2F4F4F);
    s.background = Color(0xFFFAF6ED);
    s.onBackground = Color(0xFF2F4F4F);
    // The component settings below overwrite what builtInBase returns, so they must follow this
    // call.
    Theme t = detail::builtInBase(s, Color(0xFFFAF6ED), Color(0xFF2F4F4F), Color(0xFFFFFFFF));

    t.appBar.background = Color(0xFF2F4F4F);
    t.appBar.foreground = Color(0xFFFFFFFF);
    t.elevatedButton.background = Color(0xFF2F4F4F);
    t.elevatedButton.foreground = Color(0xFFFFFFFF);
    t.textButton.foreground = Color(0xFF2F4F4F);
    t.outlinedButton.foreground = Color(0xFF2F4F4F);
    t.outlinedButton.side = BorderSide{Color(0xFF2F4F4F), 1};
    t.inputDecoration.labelColor = Color(0xFF2F4F4F);
    // The label's slate at 70 % opacity, which keeps a hint fainter than the label.
    t.inputDecoration.hintColor = Color(0xFF2F4F4F).withOpacity(0.7);
    t.inputDecoration.focusedBorder = detail::outline(1, Color(0xFF2F4F4F));
    t.inputDecoration.enabledBorder = detail::outline(1, Color(0xFF2F4F4F).withOpacity(0.5));
    t.card.color = Color(0xFFFFFFFF);
    t.card.elevation = 2;
    // Rounded by 12 with no border; desktopTheme replaces this shape with radius 8 and a hairline.
    t.card.shape = CardShape{12, std::nullopt};
    t.chip.background = Color(0xFFF5CBA7);
    t.chip.disabled = Color(0xFFE0E0E0);
    t.chip.selected = t.chip.secondarySelected = Color(0xFFD2691E);
    t.chip.labelColor = Color(0xFF1C3A3A);
    t.chip.padding = EdgePadding{8, 4};
    t.chip.radius = 16;
    return std::make_shared<const Theme>(std::move(t));
  }();
  return theme;
}

}  // namespace qm::ui
