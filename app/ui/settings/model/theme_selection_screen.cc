/*
 * Turns the theme manager's current state into the rows of the appearance page and hands choices
 * back to the manager. Rows are built anew on each call and nothing about the selection is kept
 * here, so a listener that is notified must ask for the rows again. The pack's preview takes a
 * path of its own: its asset is read, decoded and built without the manager, so showing the page
 * applies nothing.
 */
#include "app/ui/settings/model/theme_selection_screen.h"

#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/ui/theme/theme_assets.h"
#include "app/ui/theme/theme_data_factory.h"
#include "app/ui/theme/theme_pack_data.h"
#include "platform/value/json.h"

namespace qm::ui {

std::optional<ThemePackPreview> loadThemePackPreview(const ThemeManager::AssetReader& read) {
  try {
    // An empty reader means the compiled-in asset; the tests pass a reader of their own to bring
    // about failures.
    const std::string text = read ? read(kThemePackAsset) : std::string(loadThemeAsset(kThemePackAsset));
    const Value json = jsonDecode(text);
    // Valid JSON need not be an object: "[1,2]" decodes without error and ends here.
    if (!json.isMap()) return std::nullopt;
    const ParsedThemeData pack = ParsedThemeData::fromJson(json);
    std::shared_ptr<const Theme> theme = createThemeDataFromParsed(pack);
    if (!theme) return std::nullopt;
    return ThemePackPreview{pack.name, std::move(theme)};
  } catch (...) {
    // A pack that cannot be shown leaves its row empty; choosing it still
    // asks the manager, which reports its own errors.
    return std::nullopt;
  }
}

const std::optional<ThemePackPreview>& shippedThemePackPreview() {
  // A failed read is kept as well: once this holds none, it stays none for the rest of the run.
  static const std::optional<ThemePackPreview> pack = loadThemePackPreview(nullptr);
  return pack;
}

ThemeSelectionScreen::ThemeSelectionScreen(Deps deps) : deps_(std::move(deps)) {
  // The callback holds a bare `this`, so the registration must not outlive the screen; the
  // destructor takes it back.
  if (deps_.manager) listener_ = deps_.manager->addListener([this] { notifyListeners(); });
}

ThemeSelectionScreen::~ThemeSelectionScreen() {
  // The manager is shared and may live longer than the screen. An id of 0 means that nothing was
  // registered.
  if (deps_.manager && listener_ != 0) deps_.manager->removeListener(listener_);
}

std::string ThemeSelectionScreen::title() const {
  return l10n::AppLocalizations(deps_.formats().words()).themeAppearance();
}

std::string ThemeSelectionScreen::builtInLabel() const {
  return l10n::AppLocalizations(deps_.formats().words()).themeBuiltIn();
}

std::string ThemeSelectionScreen::customLabel() const {
  return l10n::AppLocalizations(deps_.formats().words()).themeCustom();
}

std::string ThemeSelectionScreen::brightnessOf(const std::shared_ptr<const Theme>& theme) const {
  if (!theme) return {};
  const l10n::AppLocalizations t(deps_.formats().words());
  return theme->isDark() ? t.themeDark() : t.themeLight();
}

std::vector<ThemeRow> ThemeSelectionScreen::builtInRows() const {
  const l10n::AppLocalizations t(deps_.formats().words());
  const std::optional<BuiltInTheme> current = deps_.manager ? deps_.manager->currentBuiltIn() : std::nullopt;
  std::vector<ThemeRow> rows;
  for (BuiltInTheme theme : kBuiltInThemes) {
    ThemeRow row;
    switch (theme) {
      case BuiltInTheme::blueDarkOne: row.name = t.themeNameBlueDarkOne(); break;
      case BuiltInTheme::retroDark: row.name = t.themeNameRetroDark(); break;
      case BuiltInTheme::retroLight: row.name = t.themeNameRetroLight(); break;
      case BuiltInTheme::light: row.name = t.themeNameLight(); break;
    }
    row.theme = builtInThemeData(theme);
    row.brightness = brightnessOf(row.theme);
    // Without a manager, or when it reports no built-in theme, `current` is none and equals no
    // theme, so no row is selected.
    row.selected = current == theme;
    row.builtIn = theme;
    rows.push_back(std::move(row));
  }
  return rows;
}

ThemeRow ThemeSelectionScreen::packRow() const {
  const std::optional<ThemePackPreview> pack = deps_.pack ? deps_.pack() : shippedThemePackPreview();
  ThemeRow row;
  if (pack) {
    row.name = pack->name;
    row.theme = pack->theme;
    row.brightness = brightnessOf(row.theme);
  }
  // The id counts only while a user theme is set; a user theme with another id leaves this row
  // unselected.
  row.selected = deps_.manager && deps_.manager->userTheme() != nullptr &&
                 deps_.manager->userThemeId() == std::optional<std::string>(std::string(kThemePackAsset));
  return row;
}

void ThemeSelectionScreen::chooseBuiltIn(BuiltInTheme theme) {
  if (!deps_.manager || deps_.manager->currentBuiltIn() == theme) return;
  deps_.manager->setBuiltIn(theme);
}

Future<void> ThemeSelectionScreen::choosePack() {
  // Repeating the choice gives a finished future without loading the asset again, so callers can
  // wait on the result either way.
  if (!deps_.manager || packRow().selected) return makeReadyFuture();
  return deps_.manager->loadAndApplyUserThemeFromAsset();
}

}  // namespace qm::ui
