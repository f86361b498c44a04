#include "app/ui/settings/model/language_screen.h"

#include <utility>

#include "app/l10n/app_localizations.h"
#include "platform/log/errors.h"

namespace qm::ui {

LanguageScreen::LanguageScreen(l10n::AppLocale& locale, std::function<l10n::Formats()> formats)
    : locale_(locale), formats_(std::move(formats)) {
  listener_ = locale_.override().addListener([this] { notifyListeners(); });
}

LanguageScreen::~LanguageScreen() { locale_.override().removeListener(listener_); }

std::string LanguageScreen::title() const { return l10n::AppLocalizations(formats_().words()).settingsPaneLanguage(); }

std::string LanguageScreen::note() const { return l10n::AppLocalizations(formats_().words()).languageNote(); }

std::vector<LanguageRow> LanguageScreen::rows() const {
  const l10n::AppLocalizations t(formats_().words());
  const std::optional<l10n::Locale>& chosen = locale_.override().value();
  std::vector<LanguageRow> rows;
  rows.push_back({std::nullopt, t.languageDevice(), l10n::AppLocale::nativeName(locale_.deviceChoice()),
                  !chosen.has_value()});
  for (const l10n::Locale& locale : l10n::AppLocale::supported()) {
    const bool checked = chosen && *chosen == locale;
    rows.push_back({locale, l10n::AppLocale::nativeName(locale), std::string(), checked});
  }
  return rows;
}

void LanguageScreen::choose(l10n::AppLocale& locale, std::optional<l10n::Locale> choice) {
  Future<void> stored = locale.set(std::move(choice));
  // A choice that could not be stored still holds until the program ends.
  stored.onComplete([](const Future<void>&) {});
  // Nothing else resolves the language when the choice changes: do it here,
  // so the window follows at once.
  locale.resolveCurrent();
}

}  // namespace qm::ui
