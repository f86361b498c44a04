/*
 * Derives the desktop colours from a theme's scheme and window background, finds them in a theme
 * that carries them, and mixes two sets. Lookup falls back to derivation, and the overloads
 * working on the extension base class check the dynamic type before handing over to the typed mix
 * or comparison.
 */
#include "app/ui/theme/desktop_tokens.h"

namespace qm::ui {

DesktopTokens DesktopTokens::from(const Theme& theme) {
  const ColorScheme& s = theme.colors;
  const bool dark = theme.isDark();
  DesktopTokens t;
  t.background = theme.windowBackground;
  t.surface = s.surface;
  // Order matters from here: the mixes read t.background, and hover and selection are composited
  // over t.sidebar, so those must already be set.
  t.toolbar = lerpColor(t.background, s.surface, dark ? 0.7 : 0.9);
  t.sidebar = lerpColor(t.background, s.surface, dark ? 0.35 : 0.6);
  t.border = alphaBlend(s.outline.withOpacity(dark ? 0.35 : 0.3), t.background);
  t.hover = alphaBlend(s.onSurface.withOpacity(0.05), t.sidebar);
  t.selection = alphaBlend(s.primary.withOpacity(dark ? 0.28 : 0.16), t.sidebar);
  t.mutedText = s.onSurface.withOpacity(0.62);
  return t;
}

DesktopTokens DesktopTokens::of(const Theme& theme) {
  if (const auto* tokens = theme.extension<DesktopTokens>()) return *tokens;
  return from(theme);
}

DesktopTokens DesktopTokens::lerp(const DesktopTokens& o, double t) const {
  DesktopTokens r;
  r.toolbar = lerpColor(toolbar, o.toolbar, t);
  r.sidebar = lerpColor(sidebar, o.sidebar, t);
  r.background = lerpColor(background, o.background, t);
  r.surface = lerpColor(surface, o.surface, t);
  r.border = lerpColor(border, o.border, t);
  r.hover = lerpColor(hover, o.hover, t);
  r.selection = lerpColor(selection, o.selection, t);
  r.mutedText = lerpColor(mutedText, o.mutedText, t);
  return r;
}

std::shared_ptr<const ThemeExtension> DesktopTokens::lerp(const ThemeExtension& other, double t) const {
  if (const auto* tokens = dynamic_cast<const DesktopTokens*>(&other)) {
    return std::make_shared<const DesktopTokens>(lerp(*tokens, t));
  }
  // A copy, because the caller expects a shared object of its own and this one may not be owned by
  // a shared pointer.
  return std::make_shared<const DesktopTokens>(*this);
}

bool DesktopTokens::equals(const ThemeExtension& other) const {
  const auto* tokens = dynamic_cast<const DesktopTokens*>(&other);
  return tokens != nullptr && *tokens == *this;
}

}  // namespace qm::ui
