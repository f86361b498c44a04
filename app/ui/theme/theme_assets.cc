/*
 * Maps an asset path to text embedded in the program; a path without the prefix or without an
 * embedded file throws AssetError.
 */
#include "app/ui/theme/theme_assets.h"

#include "app/ui/theme/theme_asset_files.h"

namespace qm::ui {

std::string_view loadThemeAsset(std::string_view path) {
  constexpr std::string_view prefix = "assets/themes/";
  if (path.substr(0, prefix.size()) == prefix) {
    const std::string_view file = detail::embeddedThemeFile(path.substr(prefix.size()));
    // Tests the pointer, not the length, so an embedded file that is empty but has an address
    // still counts as found.
    if (file.data() != nullptr) return file;
  }
  throw AssetError(std::string(path));
}

}  // namespace qm::ui
