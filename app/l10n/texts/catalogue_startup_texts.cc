/*
 * Answers each start-up text request by asking the locale object at the time of the call: fixed
 * titles through its strings, and steps, restore reports and errors through functions that take
 * its catalogue. No text is stored between calls.
 */
#include "app/l10n/texts/catalogue_startup_texts.h"

#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/l10n/texts/status_text.h"

namespace qm::app {
namespace {

class CatalogueStartupTexts final : public StartupTexts {
 public:
  explicit CatalogueStartupTexts(const l10n::AppLocale& locale) : locale_(locale) {}

  std::string productName() const override { return locale_.strings().appTitle(); }
  std::string step(StartupStep step) const override { return l10n::startupStepText(locale_.catalogue(), step); }
  std::string startupErrorTitle() const override { return locale_.strings().startupErrorTitle(); }
  std::string startupErrorRestart() const override { return locale_.strings().startupErrorRestart(); }
  std::string restoreNotificationTitle() const override { return locale_.strings().restoreNotificationTitle(); }
  std::string restoreNotificationPartlyTitle() const override {
    return locale_.strings().restoreNotificationPartlyTitle();
  }
  std::string restoreBackText(const RestoreReport& report) const override {
    // Inside the class the bare name means this member, so the function of the same name needs its
    // namespace.
    return l10n::restoreBackText(locale_.catalogue(), report);
  }
  std::string errorText(const AppError& error) const override {
    return l10n::appErrorText(locale_.catalogue(), error);
  }
  l10n::Catalogue words() const override { return locale_.catalogue(); }

 private:
  // Not owned. A catalogue copied at construction would instead fix the language at that moment.
  const l10n::AppLocale& locale_;
};

}  // namespace

std::shared_ptr<const StartupTexts> catalogueStartupTexts(const l10n::AppLocale& locale) {
  return std::make_shared<CatalogueStartupTexts>(locale);
}

}  // namespace qm::app
