#include "app/services/startup/startup_texts.h"

#include <vector>

#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"
#include "app/models/app_error.h"
#include "app/services/restore_report.h"

namespace qm::app {

std::string_view startupStepName(StartupStep step) {
  switch (step) {
    case StartupStep::starting: return "starting";
    case StartupStep::openingVault: return "openingVault";
    case StartupStep::restoringBackup: return "restoringBackup";
    case StartupStep::openingInbox: return "openingInbox";
    case StartupStep::startingWallet: return "startingWallet";
    case StartupStep::connecting: return "connecting";
    case StartupStep::settingUpPayments: return "settingUpPayments";
    case StartupStep::settingUpEncryption: return "settingUpEncryption";
  }
  return "starting";
}

std::string StartupTexts::step(StartupStep step) const {
  switch (step) {
    case StartupStep::starting: return "Starting";
    case StartupStep::openingVault: return "Opening your vault";
    case StartupStep::restoringBackup: return "Restoring your backup";
    case StartupStep::openingInbox: return "Opening your inbox";
    case StartupStep::startingWallet: return "Starting the wallet";
    case StartupStep::connecting: return "Connecting to the network";
    case StartupStep::settingUpPayments: return "Setting up payments";
    case StartupStep::settingUpEncryption: return "Setting up encryption";
  }
  return "Starting";
}

namespace {

std::string counted(std::int64_t n, const char* one, const char* many) {
  return n == 1 ? std::string("1 ") + one : std::to_string(n) + " " + many;
}

std::string joined(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ", ";
    out += items[i];
  }
  return out;
}

}  // namespace

std::string StartupTexts::restoreBackText(const RestoreReport& report) const {
  std::vector<std::string> items;
  if (!report.wallets.empty()) items.push_back(counted(std::int64_t(report.wallets.size()), "wallet", "wallets"));
  if (report.contacts > 0) items.push_back(counted(report.contacts, "contact", "contacts"));
  if (report.payments > 0) items.push_back(counted(report.payments, "payment", "payments"));
  if (report.profile) items.push_back("your profile");
  if (items.empty()) return "";
  return "Back: " + joined(items) + ".";
}

std::string StartupTexts::errorText(const AppError& error) const {
  return error.detail().value_or(error.toString());
}

namespace {

class CatalogueStartupTexts final : public StartupTexts {
 public:
  explicit CatalogueStartupTexts(const l10n::AppLocale& locale) : locale_(locale) {}

  std::string productName() const override { return locale_.strings().appTitle(); }
  std::string step(StartupStep step) const override {
    const l10n::AppLocalizations s = locale_.strings();
    switch (step) {
      case StartupStep::starting: return s.startupStarting();
      case StartupStep::openingVault: return s.startupOpeningVault();
      case StartupStep::restoringBackup: return s.startupRestoringBackup();
      case StartupStep::openingInbox: return s.startupOpeningInbox();
      case StartupStep::startingWallet: return s.startupStartingWallet();
      case StartupStep::connecting: return s.startupConnecting();
      case StartupStep::settingUpPayments: return s.startupSettingUpPayments();
      case StartupStep::settingUpEncryption: return s.startupSettingUpEncryption();
    }
    return s.startupStarting();
  }
  std::string startupErrorTitle() const override { return locale_.strings().startupErrorTitle(); }
  std::string startupErrorRestart() const override { return locale_.strings().startupErrorRestart(); }
  std::string restoreNotificationTitle() const override { return locale_.strings().restoreNotificationTitle(); }
  std::string restoreNotificationPartlyTitle() const override {
    return locale_.strings().restoreNotificationPartlyTitle();
  }
  std::string welcomeTagline() const override { return locale_.strings().welcomeTagline(); }
  std::string welcomeCreate() const override { return locale_.strings().welcomeCreate(); }
  std::string done() const override { return locale_.strings().commonDone(); }
  std::string restoreBackText(const RestoreReport& report) const override {
    const l10n::AppLocalizations s = locale_.strings();
    std::vector<std::string> items;
    if (!report.wallets.empty()) items.push_back(s.restoreItemWallets(std::int64_t(report.wallets.size())));
    if (report.contacts > 0) items.push_back(s.restoreItemContacts(report.contacts));
    if (report.payments > 0) items.push_back(s.restoreItemPayments(report.payments));
    if (report.profile) items.push_back(s.restoreItemProfile());
    if (items.empty()) return "";
    return s.restoreBack(joined(items));
  }

 private:
  const l10n::AppLocale& locale_;
};

}  // namespace

std::shared_ptr<const StartupTexts> catalogueStartupTexts(const l10n::AppLocale& locale) {
  return std::make_shared<CatalogueStartupTexts>(locale);
}

}  // namespace qm::app
