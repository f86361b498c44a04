#pragma once

// The back-up and restore pages connected to the shell: the settings
// categories "backup" and "restore". Each page makes its own backup or
// restore service over the databases open when it opens, and reads the
// long-lived services (the identities, the app lock, the wallet facade, the
// block list, the staged restore) from the registry at each use.

#include <functional>
#include <memory>

#include "app/l10n/formats.h"
#include "app/services/wallet_backup_service.h"
#include "app/services/wallet_restore_service.h"
#include "app/ui/core/snack_queue.h"
#include "platform/async/future.h"

namespace qm::app {
class GetStartedStore;
}

namespace qm::ui {

class Navigator;
class Services;
struct ShellRoutes;

struct BackupPageParts {
  Services& services;
  SnackHandle snacks;
  std::function<l10n::Formats()> formats;
  // The options of each page's own service.
  std::function<app::WalletBackupService::Options()> backupOptions;
  std::function<app::WalletRestoreService::Options()> restoreOptions;
  std::function<std::shared_ptr<app::GetStartedStore>()> getStarted;
  // Opens the active identity's export over the page's pane; completes when
  // it closes. Empty: the page offers no way to the phrase.
  std::function<Future<void>(Navigator&)> showIdentityPhrase = {};
};

// Fills the settings categories "backup" and "restore".
void connectBackupAndRestore(ShellRoutes& routes, BackupPageParts parts);

}  // namespace qm::ui
