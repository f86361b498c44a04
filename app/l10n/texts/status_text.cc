/*
 * Turns the facts of a header sync, a lagging read model, a restore, a backup step or a start-up
 * step into a finished sentence in the reader's language. Each public function wraps its
 * catalogue, or the one its Formats carries, in an AppLocalizations and picks a message from the
 * facts it is given. Nothing is kept between calls, so they can come in any order. Inside the two
 * header functions the order of the tests matters: it decides which fact wins when several hold at
 * once.
 */
#include "app/l10n/texts/status_text.h"

#include <cmath>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"

namespace qm::l10n {

namespace {

// The separator is written only once the output holds something, so an empty list gives an empty
// string and a single item stands alone.
std::string joined(const std::vector<std::string>& items, const std::string& separator) {
  std::string out;
  for (const auto& item : items) {
    if (!out.empty()) out += separator;
    out += item;
  }
  return out;
}

}  // namespace

std::string headerStatusText(const Catalogue& catalogue, const app::HeaderSyncFacts& status, StatusPlace place) {
  const AppLocalizations l10n(catalogue);
  if (status.syncComplete) return l10n.syncStatusSynced();
  // The result stays a fraction, as the percent messages expect: 0.999 becomes 99.9, is floored to
  // 99 and goes on as 0.99.
  const double p = std::floor(status.overallProgress * 100) / 100;
  const bool footer = place == StatusPlace::footer;
  switch (status.headerSource) {
    case app::HeaderSource::waitingForPeers:
      return l10n.syncStatusWaitingForPeers();
    case app::HeaderSource::peers:
      return footer ? l10n.desktopFooterSyncingPercent(p) : l10n.syncStatusSyncingPercent(p);
    // Only this source goes on to the code below, so isIndeterminate has no effect while headers
    // come from peers.
    case app::HeaderSource::cdn:
      break;
  }
  if (status.isIndeterminate) return l10n.syncStatusDownloading();
  return footer ? l10n.desktopFooterDownloadingPercent(p) : l10n.syncStatusDownloadingPercent(p);
}

std::string headerDetailText(const Catalogue& catalogue, const Formats& formats, const app::HeaderSyncFacts& status) {
  const AppLocalizations l10n(catalogue);
  // Tested first, so a service download with a known total wins even when no best height or peer
  // is known yet.
  if (status.headerSource == app::HeaderSource::cdn && status.serviceTotal > 0) {
    return l10n.syncDetailFromService(status.serviceDone, status.serviceTotal);
  }
  // This comes before the syncComplete test, so a status without a best height never reads as a
  // synced block.
  if (status.bestHeight < 1) return status.peerCount >= 1 ? l10n.syncDetailNoTip() : l10n.syncDetailNoPeers();
  if (status.syncComplete) return l10n.syncDetailSynced(status.headerHeight, status.peerCount);
  std::vector<std::string> pieces;
  if (status.headerServiceFailed) pieces.push_back(l10n.syncDetailHeaderServiceFailed());
  pieces.push_back(l10n.syncDetailHeights(status.headerHeight, status.bestHeight));
  // Own headers can be ahead of the best height: 800,000 - 800,010 is -10, which is shown as 0.
  pieces.push_back(l10n.syncDetailToGo(std::max<std::int64_t>(0, status.bestHeight - status.headerHeight)));
  pieces.push_back(l10n.syncDetailFromPeers(status.peerCount));
  if (status.timeLeft) pieces.push_back(l10n.syncDetailTimeLeft(formats.roughDuration(*status.timeLeft)));
  return joined(pieces, " · ");
}

std::string readModelBehindText(const Formats& formats, const app::ReadModelLag& lag) {
  const AppLocalizations l10n(formats.words());
  return l10n.walletReadModelBehind(formats.ltr(lag.eventType.empty() ? std::string_view("—") : lag.eventType));
}

std::string restoreBackText(const Catalogue& catalogue, const app::RestoreReport& report) {
  const AppLocalizations l10n(catalogue);
  std::vector<std::string> items;
  if (report.profile) items.push_back(l10n.restoreItemProfile());
  // Left out at zero, unlike the payments and contacts below, which are added even at 0 and so
  // keep the list from being empty.
  if (!report.wallets.empty()) items.push_back(l10n.restoreItemWallets(static_cast<std::int64_t>(report.wallets.size())));
  items.push_back(l10n.restoreItemPayments(report.payments));
  items.push_back(l10n.restoreItemContacts(report.contacts));
  if (report.sendsToDeliver > 0) items.push_back(l10n.restoreItemSendsToDeliver(report.sendsToDeliver));
  return l10n.restoreBack(listed(catalogue, items));
}

std::string backupStepText(const Catalogue& catalogue, app::BackupStep step) {
  const AppLocalizations l10n(catalogue);
  switch (step) {
    case app::BackupStep::starting: return l10n.backupStepStarting();
    case app::BackupStep::exporting: return l10n.backupStepExporting();
    case app::BackupStep::addingKeys: return l10n.backupStepAddingKeys();
    case app::BackupStep::manifest: return l10n.backupStepManifest();
    case app::BackupStep::compressing: return l10n.backupStepCompressing();
    case app::BackupStep::locking: return l10n.backupStepLocking();
    case app::BackupStep::cleaningUp: return l10n.backupStepCleaningUp();
    case app::BackupStep::done: return l10n.backupStepDone();
  }
  // Reached only by a step without a case above, which gets an empty text.
  return {};
}

std::string startupStepText(const Catalogue& catalogue, app::StartupStep step) {
  const AppLocalizations l10n(catalogue);
  switch (step) {
    case app::StartupStep::starting: return l10n.startupStarting();
    case app::StartupStep::openingVault: return l10n.startupOpeningVault();
    case app::StartupStep::restoringBackup: return l10n.startupRestoringBackup();
    case app::StartupStep::openingInbox: return l10n.startupOpeningInbox();
    case app::StartupStep::startingWallet: return l10n.startupStartingWallet();
    case app::StartupStep::connecting: return l10n.startupConnecting();
    case app::StartupStep::settingUpPayments: return l10n.startupSettingUpPayments();
    case app::StartupStep::settingUpEncryption: return l10n.startupSettingUpEncryption();
  }
  // A step without a case reads as the first stage, so the screen's line is not blank.
  return l10n.startupStarting();
}

}  // namespace qm::l10n
