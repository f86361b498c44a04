// The Blue Dark One theme, the default: bright blue on deep navy.

#include "app/ui/theme/built_in_parts.h"
#include "app/ui/theme/built_in_theme.h"

namespace qm::ui {

// Builds the theme on the first call, inside the initialiser of a function-local static, which C++
// runs once even when threads race. Later calls return another shared_ptr to the same immutable
// object, so callers may compare pointers to see whether the theme changed.
std::shared_ptr<const Theme> blueDarkOneTheme() {
  static const std::shared_ptr<const Theme> theme = [] {
    PartialColorScheme s;
    s.brightness = Brightness::dark;
    s.primary = Color(0xFF4A7BFF);
    s.onPrimary = Color(0xFFFFFFFF);
    s.primaryContainer = Color(0xFF2E4E8E);
    s.onPrimaryContainer = Color(0xFFD4E3FF);
    s.secondary = Color(0xFFFF8C66);
    s.onSecondary = Color(0xFF2D1810);
    s.secondaryContainer = Color(0xFF8B3A1F);
    s.onSecondaryContainer = Color(0xFFFFDBCF);
    s.tertiary = Color(0xFFFFB74D);
    s.onTertiary = Color(0xFF2D1F08);
    s.tertiaryContainer = Color(0xFF8B5A00);
    s.onTertiaryContainer = Color(0xFFFFE5B3);
    s.error = Color(0xFFFF6B6B);
    s.onError = Color(0xFFFFFFFF);
    // A box of failure text (an import's failure, a refused payment) on the
    // deep navy reads on a dark red with light text: white on the light
    // error red above is too faint to read (about 2.8 : 1).
    s.errorContainer = Color(0xFF93000A);
    s.onErrorContainer = Color(0xFFFFDAD6);
    s.surface = Color(0xFF1A1F2E);
    s.onSurface = Color(0xFFE1E8F5);
    s.surfaceVariant = Color(0xFF2C3549);
    s.onSurfaceVariant = Color(0xFFB8C7E0);
    s.outline = Color(0xFF6B7A97);
    s.background = Color(0xFF0A0E1A);
    s.onBackground = Color(0xFFE1E8F5);
    // Needs the finished scheme, since the base completes the open roles and derives the legacy
    // button setting from it; a role set on `s` after this line would not reach the theme. With no
    // label colour given, label large keeps the text colour.
    Theme t = detail::builtInBase(s, Color(0xFF0A0E1A), Color(0xFFE1E8F5), std::nullopt);

    // The component settings below repeat the scheme's colours as literals. Changing primary
    // (0xFF4A7BFF) in the scheme therefore leaves the buttons, chips and focused border as they
    // are until each is changed too.
    t.appBar.background = Color(0xFF1A1F2E);
    t.appBar.foreground = Color(0xFFE1E8F5);
    t.appBar.elevation = 0;
    t.elevatedButton.background = Color(0xFF4A7BFF);
    t.elevatedButton.foreground = Color(0xFFFFFFFF);
    t.elevatedButton.labelWeight = 700;
    t.elevatedButton.cornerRadius = 8;
    t.textButton.foreground = Color(0xFF4A7BFF);
    t.textButton.labelWeight = 700;
    t.outlinedButton.foreground = Color(0xFF4A7BFF);
    t.outlinedButton.side = BorderSide{Color(0xFF6B7A97), 1};
    t.outlinedButton.labelWeight = 700;
    t.outlinedButton.cornerRadius = 8;
    t.inputDecoration.labelColor = Color(0xFFB8C7E0);
    t.inputDecoration.hintColor = Color(0xFFB8C7E0).withOpacity(0.7);
    // The opacity becomes the alpha byte: 255 × 0.5 = 127.5 rounds to 128, giving 0x802C3549, so
    // whatever lies behind the field shows through.
    t.inputDecoration.fillColor = Color(0xFF2C3549).withOpacity(0.5);
    t.inputDecoration.focusedBorder = detail::outline(2, Color(0xFF4A7BFF));
    t.inputDecoration.enabledBorder = detail::outline(1, Color(0xFF6B7A97).withOpacity(0.7));
    t.card.color = Color(0xFF1A1F2E);
    t.card.elevation = 1;
    t.card.margin = EdgePadding{0, 8};
    t.card.shape = CardShape{12, BorderSide{Color(0xFF6B7A97).withOpacity(0.5), 1}};
    t.chip.background = Color(0xFF4A7BFF).withOpacity(0.15);
    t.chip.disabled = Color(0xFF6B7A97).withOpacity(0.5);
    t.chip.selected = t.chip.secondarySelected = Color(0xFF4A7BFF);
    t.chip.labelColor = Color(0xFF4A7BFF);
    t.chip.labelWeight = 700;
    t.chip.iconColor = Color(0xFF4A7BFF);
    t.chip.iconSize = 18;
    t.chip.padding = EdgePadding{12, 8};
    t.chip.radius = 20;
    t.dialog.background = Color(0xFF1A1F2E);
    t.dialog.radius = 12;
    // A copy taken after the base has filled in the text colour and fallback families, so the
    // dialog title inherits the fallbacks while its size and weight leave the theme's own
    // titleLarge untouched.
    TextStyle title = t.text[TextRole::titleLarge];
    title.color = Color(0xFFE1E8F5);
    title.size = 20;
    title.weight = 700;
    t.dialog.titleStyle = title;
    t.dialog.contentColor = Color(0xFFE1E8F5);
    return std::make_shared<const Theme>(std::move(t));
  }();
  return theme;
}

}  // namespace qm::ui
