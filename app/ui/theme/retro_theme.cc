// The Retro Light theme: aubergine on parchment.

#include "app/ui/theme/built_in_parts.h"
#include "app/ui/theme/built_in_theme.h"

namespace qm::ui {

// Built on the first call and kept for the life of the program; each call returns a pointer to
// that one const Theme.
std::shared_ptr<const Theme> retroTheme() {
  static const std::shared_ptr<const Theme> theme = [] {
    PartialColorScheme s;
    // PartialColorScheme starts out dark, so a light scheme has to say so, or isDark() would
    // answer true for these colours.
    s.brightness = Brightness::light;
    s.primary = Color(0xFF4A3D5C);
    s.onPrimary = Color(0xFFF5F0E8);
    s.primaryContainer = Color(0xFF4A3D5C);
    s.onPrimaryContainer = Color(0xFFF5F0E8);
    s.secondary = Color(0xFFA0632A);
    s.onSecondary = Color(0xFFF5F0E8);
    s.secondaryContainer = Color(0xFFA0632A);
    s.onSecondaryContainer = Color(0xFFF5F0E8);
    s.tertiary = Color(0xFFD4963A);
    s.onTertiary = Color(0xFF4A3D5C);
    s.tertiaryContainer = Color(0xFFD4963A);
    s.onTertiaryContainer = Color(0xFF4A3D5C);
    s.error = Color(0xFF8B2B3B);
    s.onError = Color(0xFFF5F0E8);
    s.surface = Color(0xFFF5F0E8);
    s.onSurface = Color(0xFF4A3D5C);
    // Background and surface are the same parchment here, so the two do not stand apart by colour.
    s.background = Color(0xFFF5F0E8);
    s.onBackground = Color(0xFF4A3D5C);
    // Gives the complete theme that the lines below adjust. What they do not assign, such as the
    // input field's fillColor, stays as the base left it.
    Theme t = detail::builtInBase(s, Color(0xFFF5F0E8), Color(0xFF4A3D5C), Color(0xFFF5F0E8));

    t.appBar.background = Color(0xFF4A3D5C);
    t.appBar.foreground = Color(0xFFF5F0E8);
    t.elevatedButton.background = Color(0xFF4A3D5C);
    t.elevatedButton.foreground = Color(0xFFF5F0E8);
    t.textButton.foreground = Color(0xFF4A3D5C);
    t.outlinedButton.foreground = Color(0xFF4A3D5C);
    t.outlinedButton.side = BorderSide{Color(0xFF4A3D5C), 1};
    t.inputDecoration.labelColor = Color(0xFF4A3D5C);
    t.inputDecoration.hintColor = Color(0xFF4A3D5C).withOpacity(0.7);
    t.inputDecoration.focusedBorder = detail::outline(1, Color(0xFF4A3D5C));
    t.inputDecoration.enabledBorder = detail::outline(1, Color(0xFF4A3D5C).withOpacity(0.7));
    t.card.color = Color(0xFFF5F0E8);
    t.card.elevation = 2;
    // The card has the surface's own colour, so its edge is marked by this faint border and the
    // elevation.
    t.card.shape = CardShape{12, BorderSide{Color(0xFF4A3D5C).withOpacity(0.2), 1}};
    t.chip.background = Color(0xFFA0632A).withOpacity(0.2);
    t.chip.disabled = Color(0xFFBDBDBD);
    t.chip.selected = t.chip.secondarySelected = Color(0xFFA0632A);
    t.chip.labelColor = Color(0xFFA0632A);
    t.chip.padding = EdgePadding{8, 4};
    t.chip.radius = 16;
    // Moving t spares a copy of its strings and vectors; t is not used afterwards.
    return std::make_shared<const Theme>(std::move(t));
  }();
  return theme;
}

}  // namespace qm::ui
