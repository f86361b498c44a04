#include "app/ui/widgets/model/general_text.h"

#include "app/l10n/app_localizations.h"

namespace qm::l10n {

std::string tourStepTitle(const Catalogue& catalogue, ui::TourStage stage) {
  const AppLocalizations l10n(catalogue);
  switch (stage) {
    case ui::TourStage::wallet: return l10n.tourStepWallet();
    case ui::TourStage::identity: return l10n.tourStepIdentity();
    case ui::TourStage::backup: return l10n.tourStepBackup();
  }
  return l10n.tourStepWallet();
}

std::string tourMarkText(const Catalogue& catalogue, ui::TourMark mark) {
  const AppLocalizations l10n(catalogue);
  using ui::TourMark;
  switch (mark) {
    case TourMark::homeNoWallet: return l10n.tourHomeNoWallet();
    case TourMark::walletsCreate: return l10n.tourWalletsCreate(l10n.walletsCreate());
    case TourMark::createWallet: return l10n.tourCreateWallet(l10n.createWalletButton());
    case TourMark::homeAvatar: return l10n.tourHomeAvatar();
    case TourMark::identityKeys: return l10n.tourIdentityKeys(l10n.identitySheetIdentityKeys());
    case TourMark::editProfile: return l10n.tourEditProfile(l10n.identityEditProfile());
    case TourMark::identityMenu: return l10n.tourIdentityMenu();
    case TourMark::exportPhrase: return l10n.tourExportPhrase(l10n.identityMenuExport());
    case TourMark::revealPhrase: return l10n.tourRevealPhrase();
    case TourMark::phraseWrittenDown: return l10n.tourPhraseWrittenDown();
    case TourMark::settingsTab: return l10n.tourSettingsTab(l10n.navSettings());
    case TourMark::settingsBackup: return l10n.tourSettingsBackup(l10n.settingsBackup());
    case TourMark::backupButton: return l10n.tourBackupButton(l10n.walletBackupNow());
  }
  return {};
}

}  // namespace qm::l10n
