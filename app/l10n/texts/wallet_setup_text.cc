/*
 * Builds the titles and lines of wallet creation, import and restore. The functions that name a
 * network first turn its stored text into a display name with networkText, then put that name into
 * a sentence from the same catalogue. The restore sentence gathers its items and joins them
 * through listed.
 */
#include "app/l10n/texts/wallet_setup_text.h"

#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/l10n/texts/wallet_text.h"

namespace qm::l10n {

std::string networkBannerTitle(const Catalogue& catalogue, app::NetworkBannerAction action,
                               std::optional<std::string_view> network) {
  const AppLocalizations l10n(catalogue);
  // "main" becomes "Mainnet" here, so the banner reads "Creating on Mainnet". A missing network is
  // handed on as it is, and networkText decides its wording.
  const std::string name = networkText(catalogue, network);
  return action == app::NetworkBannerAction::creating ? l10n.importNetworkCreating(name)
                                                      : l10n.importNetworkImporting(name);
}

std::string importSourceLine(const Catalogue& catalogue, app::WalletImportSource source,
                             std::optional<std::string_view> network) {
  const AppLocalizations l10n(catalogue);
  const std::string name = networkText(catalogue, network);
  switch (source) {
    case app::WalletImportSource::xpriv: return l10n.walletImportFromXpriv(name);
    case app::WalletImportSource::wif: return l10n.walletImportFromWif(name);
    case app::WalletImportSource::mnemonic: return l10n.walletImportFromMnemonic(name);
    case app::WalletImportSource::resume: return l10n.walletImportFromResume(name);
    // Shares the return below with any source that has no case.
    case app::WalletImportSource::rescan: break;
  }
  return l10n.walletImportFromRescan(name);
}

std::string importOutcomeTitle(const Catalogue& catalogue, app::ImportOutcome outcome) {
  const AppLocalizations l10n(catalogue);
  switch (outcome) {
    case app::ImportOutcome::restored: return l10n.walletImportOutcomeRestored();
    case app::ImportOutcome::empty: return l10n.walletImportOutcomeEmpty();
    case app::ImportOutcome::historyNotImported: return l10n.walletImportOutcomeNotImported();
    case app::ImportOutcome::incomplete: return l10n.walletImportOutcomeIncomplete();
    // Likewise falls to the final return, so an outcome without a case also reads as up to date.
    case app::ImportOutcome::upToDate: break;
  }
  return l10n.walletImportOutcomeUpToDate();
}

// Differs from restoreBackText in its items: payment keys, counted by ledgerEntries, are listed,
// while wallets and sends to deliver are not. The three counts stay in at 0, so a report without a
// profile still gives a full list.
std::string restoreDoneText(const Catalogue& catalogue, const app::RestoreReport& report) {
  const AppLocalizations l10n(catalogue);
  std::vector<std::string> items;
  if (report.profile) items.push_back(l10n.restoreItemProfile());
  items.push_back(l10n.restoreItemPayments(report.payments));
  items.push_back(l10n.walletRestoreItemPaymentKeys(report.ledgerEntries));
  items.push_back(l10n.restoreItemContacts(report.contacts));
  return l10n.walletRestoreDoneBack(listed(catalogue, items));
}

}  // namespace qm::l10n
