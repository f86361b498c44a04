#include "app/ui/settings/model/language_screen.h"

#include <exception>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "platform/log/errors.h"
#include "platform/log/logger.h"

namespace qm::ui {

namespace {

Logger& languageLog() { return Logger::get("LanguageScreen"); }

}  // namespace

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

std::optional<std::string> LanguageScreen::failure() const {
  if (!failed_) return std::nullopt;
  return l10n::AppLocalizations(formats_().words()).languageSaveFailed();
}

Future<void> LanguageScreen::choose(std::optional<l10n::Locale> choice) {
  LifeRef life = life_.ref();
  if (failed_) {
    failed_ = false;
    notifyListeners();
  }
  const std::string what = choice ? "The language " + choice->tag() : std::string("Following the device's language");
  std::exception_ptr failure;
  try {
    Future<void> applied = apply(locale_, std::move(choice));
    co_await applied;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  languageLog().warning(what + " could not be stored and was not applied", qm::errorText(failure));
  if (!life.alive()) co_return;
  failed_ = true;
  notifyListeners();
}

Future<void> LanguageScreen::apply(l10n::AppLocale& locale, std::optional<l10n::Locale> choice) {
  Future<void> stored = locale.set(std::move(choice));
  co_await stored;
  // The window's root resolves the language when the choice changes; where
  // nothing else does (a page on its own), it is resolved here.
  locale.resolveCurrent();
}

}  // namespace qm::ui
