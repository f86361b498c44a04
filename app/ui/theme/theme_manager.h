#pragma once

// `ThemeManager`: the one theme in use, its listeners, and the user's choice
// kept across restarts under the preference "selected_theme".
//
// The choice is a built-in theme or the theme pack the application carries;
// Blue Dark One until a saved choice says otherwise. The saved value is a
// JSON object text with "type" ("builtin" or "custom") and then "id" (the
// enumeration name, or the pack's asset path).
//
// Every change of the theme notifies the listeners, except the one made while
// loading the saved choice (nobody listens yet). Preference writes are
// started and not awaited: the store keeps the one that finishes last, and a
// failed write only prints "Error saving theme preference: …". Failures are
// plain console lines (consoleLine), never log records.
//
// A pack is recorded as the choice (userThemeId, "selected_theme") and the
// listeners told only once it was read, built and applied; a pack that fails
// leaves the theme, the choice and the listeners as they were, so a later
// start does not try a pack that cannot be applied.
//
// Use on the user-interface loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/theme.h"
#include "app/ui/theme/theme_pack_data.h"
#include "platform/async/future.h"
#include "platform/async/listener_list.h"

namespace qm::host {
class Preferences;
}

namespace qm::ui {

class ThemeManager {
 public:
  static constexpr const char* kPreferenceKey = "selected_theme";
  // Reads an asset's text by its path (throws when there is none). The
  // program reads the compiled-in assets (loadThemeAsset); tests give packs
  // of their own.
  using AssetReader = std::function<std::string(std::string_view path)>;

  // A manager on Blue Dark One with no pack and no listeners, after applying
  // the saved choice; never fails (a saved choice that cannot be applied
  // prints "Error loading saved theme preference: …" and Blue Dark One stays).
  static Future<std::shared_ptr<ThemeManager>> init(std::shared_ptr<host::Preferences> preferences,
                                                    AssetReader assets = nullptr);

  explicit ThemeManager(std::shared_ptr<host::Preferences> preferences, AssetReader assets = nullptr);
  ThemeManager(const ThemeManager&) = delete;
  ThemeManager& operator=(const ThemeManager&) = delete;

  // The complete theme in use; never null.
  const std::shared_ptr<const Theme>& currentTheme() const { return currentTheme_; }
  // The built-in theme in use; none while a pack is.
  std::optional<BuiltInTheme> currentBuiltIn() const;
  // The pack in use, or null while a built-in theme is.
  const std::shared_ptr<const ParsedThemeData>& userTheme() const { return userTheme_; }
  // The asset path of the pack last chosen; kept when a built-in theme is
  // chosen, meaningful only while userTheme() is set.
  const std::optional<std::string>& userThemeId() const { return userThemeId_; }

  // Uses the built-in theme, notifies once, then starts saving the choice.
  void setBuiltIn(BuiltInTheme theme);
  // Applies the pack asset; once it is applied, records it as the choice,
  // notifies and starts saving. A missing asset prints "Error loading user
  // theme from asset '<path>': …", a pack that fails "Error loading user
  // theme from JSON string: …"; either way nothing changes.
  Future<void> loadAndApplyUserThemeFromAsset();
  // Decodes, reads, builds and applies a pack; a failure prints "Error
  // loading user theme from JSON string: …" and changes nothing.
  Future<void> loadAndApplyUserThemeFromJsonString(std::string text);
  // Makes `theme` current with `pack` as the pack in use; notifies.
  void applyParsedTheme(std::shared_ptr<const ParsedThemeData> pack, std::shared_ptr<const Theme> theme);

  std::uint64_t addListener(std::function<void()> listener);
  void removeListener(std::uint64_t id);

 private:
  void loadSavedTheme();
  // Applies a pack text; false (after its console line) when it failed.
  bool applyJsonString(const std::string& text);
  void savePreference(std::string type, std::string id);
  void notify();

  std::shared_ptr<host::Preferences> preferences_;
  AssetReader assets_;
  std::shared_ptr<const Theme> currentTheme_;
  BuiltInTheme lastBuiltIn_ = BuiltInTheme::blueDarkOne;
  std::shared_ptr<const ParsedThemeData> userTheme_;
  std::optional<std::string> userThemeId_;
  ListenerList listeners_;
};

}  // namespace qm::ui
