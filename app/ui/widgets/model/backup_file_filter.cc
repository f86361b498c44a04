#include "app/ui/widgets/model/backup_file_filter.h"

#include <string>

#include "app/l10n/app_localizations.h"
#include "app/services/wallet_backup_service.h"

namespace qm::ui {

FileFilter backupFileFilter(const l10n::Catalogue& words, bool withOlderForm) {
  FileFilter filter;
  filter.label = l10n::AppLocalizations(words).backupFileFilter();
  filter.patterns.push_back("*" + std::string(app::WalletBackupService::kSealedSuffix));
  if (withOlderForm) filter.patterns.push_back("*" + std::string(app::WalletBackupService::kZipSuffix));
  return filter;
}

}  // namespace qm::ui
