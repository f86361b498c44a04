/*
 * Holds the current theme and moves it between built-in themes and packs. Pack texts pass through
 * packOf, which parses and builds completely before a member is touched, so a failure is printed
 * and the old state stays. A non-null userTheme_ is what marks a pack as in use, and
 * currentBuiltIn relies on it. Changes assign the members first, then notify, and the paths that
 * record a choice start the write last.
 */
#include "app/ui/theme/theme_manager.h"

#include <algorithm>

#include "app/models/console_line.h"
#include "app/ui/theme/theme_assets.h"
#include "app/ui/theme/theme_data_factory.h"
#include "platform/host/preferences.h"
#include "platform/value/json.h"

namespace qm::ui {

namespace {

// The pack of a JSON text and its theme; throws what fails.
std::pair<std::shared_ptr<const ParsedThemeData>, std::shared_ptr<const Theme>> packOf(std::string_view text) {
  const Value json = jsonDecode(text);
  if (!json.isMap()) throw TypeError("expected map for the theme pack, got " + std::string(json.kindName()));
  auto pack = std::make_shared<const ParsedThemeData>(ParsedThemeData::fromJson(json));
  auto theme = createThemeDataFromParsed(*pack);
  return {std::move(pack), std::move(theme)};
}

// Takes its arguments by value because the write may still be running after savePreference has
// returned; the coroutine then owns the store pointer and the text it needs.
Future<void> writeChoice(std::shared_ptr<host::Preferences> preferences, std::string text) {
  try {
    co_await preferences->setString(ThemeManager::kPreferenceKey, std::move(text));
  } catch (const std::exception& e) {
    app::consoleLine("Error saving theme preference: " + errorText(e));
  }
}

}  // namespace

// The starting theme matches the initial value of lastBuiltIn_, so currentTheme and currentBuiltIn
// agree before a choice is loaded.
ThemeManager::ThemeManager(std::shared_ptr<host::Preferences> preferences, AssetReader assets)
    : preferences_(std::move(preferences)), assets_(std::move(assets)), currentTheme_(blueDarkOneTheme()) {
  if (!assets_) assets_ = [](std::string_view path) { return std::string(loadThemeAsset(path)); };
}

Future<std::shared_ptr<ThemeManager>> ThemeManager::init(std::shared_ptr<host::Preferences> preferences,
                                                         AssetReader assets) {
  auto manager = std::make_shared<ThemeManager>(std::move(preferences), std::move(assets));
  manager->loadSavedTheme();
  co_return manager;
}

void ThemeManager::loadSavedTheme() {
  try {
    const std::optional<std::string> saved = preferences_->getString(kPreferenceKey);
    if (!saved) return;
    const Value json = jsonDecode(*saved);
    if (!json.isMap()) throw TypeError("expected map for \"selected_theme\", got " + std::string(json.kindName()));
    const std::optional<std::string> type = json.optionalText("type");
    const std::optional<std::string> id = json.optionalText("id");
    // An absent or null "type" or "id" counts as no choice and prints nothing, whereas a value of
    // another kind throws above and is printed.
    if (!type || !id) return;
    if (*type == "builtin") {
      // An id that names no built-in theme is passed over silently, and the starting theme stays.
      if (auto theme = builtInThemeById(*id)) {
        currentTheme_ = builtInThemeData(*theme);
        lastBuiltIn_ = *theme;
        userTheme_ = nullptr;
      }
    } else if (*type == "custom") {
      // Reading and building happen before the assignments, so a throw here leaves the three
      // members untouched.
      auto [pack, theme] = packOf(assets_(*id));
      currentTheme_ = std::move(theme);
      userTheme_ = std::move(pack);
      userThemeId_ = *id;
    }
  } catch (const std::exception& e) {
    app::consoleLine("Error loading saved theme preference: " + errorText(e));
  }
}

std::optional<BuiltInTheme> ThemeManager::currentBuiltIn() const {
  if (userTheme_) return std::nullopt;
  return lastBuiltIn_;
}

void ThemeManager::setBuiltIn(BuiltInTheme theme) {
  currentTheme_ = builtInThemeData(theme);
  lastBuiltIn_ = theme;
  userTheme_ = nullptr;
  notify();
  savePreference("builtin", std::string(builtInThemeName(theme)));
}

Future<void> ThemeManager::loadAndApplyUserThemeFromAsset() {
  const std::string path(kThemePackAsset);
  std::string text;
  try {
    text = assets_(path);
  } catch (const std::exception& e) {
    app::consoleLine("Error loading user theme from asset '" + path + "': " + errorText(e));
    co_return;
  }
  // This already notifies once, while userThemeId_ still has its earlier value. The second
  // notification below lets listeners see the new id as well.
  if (!applyJsonString(text)) co_return;
  userThemeId_ = path;
  notify();
  savePreference("custom", path);
}

Future<void> ThemeManager::loadAndApplyUserThemeFromJsonString(std::string text) {
  // The result is dropped because the failure has been printed by then; no id is set and no
  // preference written.
  applyJsonString(text);
  co_return;
}

bool ThemeManager::applyJsonString(const std::string& text) {
  std::shared_ptr<const ParsedThemeData> pack;
  std::shared_ptr<const Theme> theme;
  try {
    std::tie(pack, theme) = packOf(text);
  } catch (const std::exception& e) {
    app::consoleLine("Error loading user theme from JSON string: " + errorText(e));
    return false;
  }
  // Stands outside the try, so an exception coming out of a notification is not reported as a bad
  // pack.
  applyParsedTheme(std::move(pack), std::move(theme));
  return true;
}

// Needs a non-null pack: with a null one currentBuiltIn would name lastBuiltIn_ although another
// theme is in use.
void ThemeManager::applyParsedTheme(std::shared_ptr<const ParsedThemeData> pack, std::shared_ptr<const Theme> theme) {
  currentTheme_ = std::move(theme);
  userTheme_ = std::move(pack);
  notify();
}

void ThemeManager::savePreference(std::string type, std::string id) {
  ValueMapBuilder choice;
  choice.set("type", Value(std::move(type)));
  choice.set("id", Value(std::move(id)));
  ignore(writeChoice(preferences_, jsonEncode(std::move(choice).buildValue())));
}

std::uint64_t ThemeManager::addListener(std::function<void()> listener) {
  return listeners_.add(std::move(listener));
}

void ThemeManager::removeListener(std::uint64_t id) {
  listeners_.remove(id);
}

void ThemeManager::notify() { listeners_.notify(); }

}  // namespace qm::ui
