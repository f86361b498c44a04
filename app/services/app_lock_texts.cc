// The app lock's reasons from the catalogue. Kept apart from the service:
// only this file reads the generated accessors.

#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"
#include "app/services/app_lock_service.h"

namespace qm::app {
namespace {

class CatalogueAppLockTexts final : public AppLockTexts {
 public:
  explicit CatalogueAppLockTexts(const l10n::AppLocale& locale) : locale_(locale) {}
  std::string lockReasonPayment() const override { return std::string(locale_.strings().lockReasonPayment()); }
  std::string lockReasonUnlock() const override { return std::string(locale_.strings().lockReasonUnlock()); }

 private:
  const l10n::AppLocale& locale_;
};

}  // namespace

std::shared_ptr<const AppLockTexts> catalogueAppLockTexts(const l10n::AppLocale& locale) {
  return std::make_shared<CatalogueAppLockTexts>(locale);
}

}  // namespace qm::app
