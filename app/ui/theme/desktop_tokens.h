#pragma once

// `DesktopTokens`: the eight named colours every desktop view paints with,
// carried in the theme as an extension and derived from the theme when it
// has none. Immutable.
//
// Derived for a dark / a light theme (dark: the scheme's brightness is dark):
//   toolbar    background mixed toward surface by 0.7 / 0.9
//   sidebar    background mixed toward surface by 0.35 / 0.6
//   background the theme's window background
//   surface    the scheme's surface
//   border     outline at opacity 0.35 / 0.3 composited over background
//   hover      onSurface at 0.05 composited over sidebar
//   selection  primary at 0.28 / 0.16 composited over sidebar
//   mutedText  onSurface at 0.62 (not composited)

#include <memory>

#include "app/ui/theme/theme.h"

namespace qm::ui {

class DesktopTokens final : public ThemeExtension {
 public:
  Color toolbar, sidebar, background, surface, border, hover, selection, mutedText;

  // The tokens derived from `theme` (its own extension is not consulted).
  static DesktopTokens from(const Theme& theme);
  // The theme's tokens; derived afresh on every call when it carries none.
  static DesktopTokens of(const Theme& theme);

  // Each colour mixed linearly toward the other's at t.
  DesktopTokens lerp(const DesktopTokens& other, double t) const;

  std::type_index type() const override { return typeid(DesktopTokens); }
  // This object unchanged when `other` is no DesktopTokens.
  std::shared_ptr<const ThemeExtension> lerp(const ThemeExtension& other, double t) const override;
  bool equals(const ThemeExtension& other) const override;

  friend bool operator==(const DesktopTokens& a, const DesktopTokens& b) {
    return a.toolbar == b.toolbar && a.sidebar == b.sidebar && a.background == b.background &&
           a.surface == b.surface && a.border == b.border && a.hover == b.hover && a.selection == b.selection &&
           a.mutedText == b.mutedText;
  }
};

}  // namespace qm::ui
