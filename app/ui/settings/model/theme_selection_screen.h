#pragma once

// `ThemeSelectionScreen`: the state of the appearance page: the four
// built-in themes in order and the theme pack the application carries, each
// row with its theme for the preview, the one in use selected. Choosing a
// row that is not selected applies that theme at once through the
// `ThemeManager`, which stores the choice. The pack's preview is read once
// per run and shared by every later opening; a pack that cannot be read
// gives a row without name and preview. Use on the user-interface loop's
// thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/l10n/formats.h"
#include "app/services/listenable_service.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/theme_manager.h"
#include "platform/async/future.h"

namespace qm::ui {

// The pack's name and theme.
struct ThemePackPreview {
  std::string name;
  std::shared_ptr<const Theme> theme;
};

// Reads, decodes and builds the pack asset; none on any failure.
std::optional<ThemePackPreview> loadThemePackPreview(const ThemeManager::AssetReader& read);
// The pack of the compiled-in assets, read on the first call of the run.
const std::optional<ThemePackPreview>& shippedThemePackPreview();

struct ThemeRow {
  // Empty for a pack that could not be read.
  std::string name;
  // None for a pack that could not be read.
  std::shared_ptr<const Theme> theme;
  // "Dark" or "Light" by the theme's brightness; empty without a theme.
  std::string brightness;
  bool selected = false;
  // The built-in theme of the row; none for the pack's.
  std::optional<BuiltInTheme> builtIn;
};

class ThemeSelectionScreen : public app::ListenableService {
 public:
  struct Deps {
    std::shared_ptr<ThemeManager> manager;
    // The pack's preview; empty: the compiled-in one.
    std::function<std::optional<ThemePackPreview>()> pack;
    std::function<l10n::Formats()> formats;
  };

  explicit ThemeSelectionScreen(Deps deps);
  ~ThemeSelectionScreen() override;
  ThemeSelectionScreen(const ThemeSelectionScreen&) = delete;
  ThemeSelectionScreen& operator=(const ThemeSelectionScreen&) = delete;

  std::string title() const;
  std::string builtInLabel() const;
  std::string customLabel() const;
  // The four built-in rows, in order.
  std::vector<ThemeRow> builtInRows() const;
  ThemeRow packRow() const;

  // Applies the row's theme; a selected row does nothing.
  void chooseBuiltIn(BuiltInTheme theme);
  Future<void> choosePack();

 private:
  std::string brightnessOf(const std::shared_ptr<const Theme>& theme) const;

  Deps deps_;
  std::uint64_t listener_ = 0;
};

}  // namespace qm::ui
