// The Retro Dark theme: amber on dusk grey.

#include "app/ui/theme/built_in_parts.h"
#include "app/ui/theme/built_in_theme.h"

namespace qm::ui {

// The lambda runs once, on the first call, and C++ makes that initialisation thread-safe. Later
// calls hand out the same pointer, so all callers share one const Theme.
std::shared_ptr<const Theme> retroDarkTheme() {
  static const std::shared_ptr<const Theme> theme = [] {
    PartialColorScheme s;
    s.brightness = Brightness::dark;
    s.primary = Color(0xFFD4963A);
    s.onPrimary = Color(0xFF504A57);
    s.primaryContainer = Color(0xFFD4963A);
    s.onPrimaryContainer = Color(0xFF504A57);
    s.secondary = Color(0xFFA0632A);
    s.onSecondary = Color(0xFFF5F0E8);
    s.secondaryContainer = Color(0xFFA0632A);
    s.onSecondaryContainer = Color(0xFFF5F0E8);
    s.tertiary = Color(0xFF2D5A3D);
    s.onTertiary = Color(0xFFF5F0E8);
    s.tertiaryContainer = Color(0xFF2D5A3D);
    s.onTertiaryContainer = Color(0xFFF5F0E8);
    s.error = Color(0xFF8B2B3B);
    s.onError = Color(0xFFF5F0E8);
    s.surface = Color(0xFF605A67);
    s.onSurface = Color(0xFFF5F0E8);
    s.background = Color(0xFF504A57);
    s.onBackground = Color(0xFFF5F0E8);
    // The base must come first: it yields a whole Theme, and the assignments below replace single
    // settings in it. They spell their colours out instead of reading them from s, so a new
    // primary has to be changed in both places.
    Theme t = detail::builtInBase(s, Color(0xFF504A57), Color(0xFFF5F0E8), Color(0xFF504A57));

    t.appBar.background = Color(0xFF504A57);
    t.appBar.foreground = Color(0xFFF5F0E8);
    t.elevatedButton.background = Color(0xFFD4963A);
    t.elevatedButton.foreground = Color(0xFF504A57);
    t.textButton.foreground = Color(0xFFD4963A);
    t.outlinedButton.foreground = Color(0xFFD4963A);
    t.outlinedButton.side = BorderSide{Color(0xFFD4963A), 1};
    t.inputDecoration.labelColor = Color(0xFFD4963A).withOpacity(0.9);
    t.inputDecoration.hintColor = Color(0xFFF5F0E8).withOpacity(0.6);
    // A set fillColor also makes the field filled; at half opacity, what lies behind still shows
    // through.
    t.inputDecoration.fillColor = Color(0xFF605A67).withOpacity(0.5);
    t.inputDecoration.focusedBorder = detail::outline(1, Color(0xFFD4963A));
    // Differs from the focused border only in opacity, 0.7 against full, so focus shows as a
    // stronger line of the same hue.
    t.inputDecoration.enabledBorder = detail::outline(1, Color(0xFFD4963A).withOpacity(0.7));
    t.card.color = Color(0xFF605A67);
    t.card.elevation = 2;
    t.card.shape = CardShape{12, BorderSide{Color(0xFFD4963A).withOpacity(0.3), 1}};
    t.chip.background = Color(0xFFA0632A).withOpacity(0.3);
    t.chip.disabled = Color(0xFF616161);
    // The same hue as the unselected background, which has opacity 0.3, so selecting a chip turns
    // its tint solid.
    t.chip.selected = t.chip.secondarySelected = Color(0xFFA0632A);
    t.chip.labelColor = Color(0xFFF5F0E8).withOpacity(0.9);
    t.chip.padding = EdgePadding{8, 4};
    t.chip.radius = 16;
    return std::make_shared<const Theme>(std::move(t));
  }();
  return theme;
}

}  // namespace qm::ui
