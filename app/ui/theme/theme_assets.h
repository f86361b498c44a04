#pragma once

// The application's theme assets, compiled into the program: an asset path
// names a file of resources/themes, never a file on disk, so what a saved
// choice can load is fixed when the program is built.

#include <string>
#include <string_view>

#include "platform/log/errors.h"

namespace qm::ui {

// The one theme pack the application carries.
inline constexpr std::string_view kThemePackAsset = "assets/themes/cyber_glow.json";

// "Unable to load asset: "<path>"."
class AssetError : public Error {
 public:
  explicit AssetError(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  std::string toString() const override { return "Unable to load asset: \"" + path_ + "\"."; }

 private:
  std::string path_;
};

// The text of the asset at `path`; AssetError when the program holds none.
std::string_view loadThemeAsset(std::string_view path);

}  // namespace qm::ui
