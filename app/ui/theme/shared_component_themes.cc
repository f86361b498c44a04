/*
 * Copies the given theme and changes the copy, so a theme already shared stays untouched.
 */
#include "app/ui/theme/shared_component_themes.h"

namespace qm::ui {

std::shared_ptr<const Theme> withSharedComponentThemes(const Theme& theme) {
  Theme t = theme;
  t.expansionTile.borderless = true;
  return std::make_shared<const Theme>(std::move(t));
}

}  // namespace qm::ui
