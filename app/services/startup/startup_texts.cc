/*
 * Supplies fixed identifiers and English wording for start-up steps, and composes the sentence
 * that sums up a restore. The identifiers come from a free function, so a subclass that overrides
 * the wording leaves them unchanged. The restore sentence is built in two stages: each part of the
 * report that holds something becomes a phrase, then the phrases are joined with commas.
 */
#include "app/services/startup/startup_texts.h"

#include <vector>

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
  // Reached only by a value outside the cases above, such as an integer cast to the enum.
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

// Only exactly 1 takes the singular: 1 gives "1 wallet" and 3 gives "3 wallets".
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
  // Nothing restored gives an empty string rather than a bare "Back: .", so a caller can test for
  // it.
  if (items.empty()) return "";
  return "Back: " + joined(items) + ".";
}

l10n::Catalogue StartupTexts::words() const { return *l10n::catalogueNamed("en"); }

std::string StartupTexts::errorText(const AppError& error) const {
  // toString() runs even when there is a detail, because value_or takes its fallback as an
  // ordinary argument.
  return error.detail().value_or(error.toString());
}

}  // namespace qm::app
