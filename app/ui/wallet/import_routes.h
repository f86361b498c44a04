#pragma once

// The import forms and the derivation path explorer as routes. Each form's
// route is made given the network banner's factory, the confirmation and
// the port that opens the import progress page (the import options sheet's
// owner provides all three for its navigator); the explorer's route is the
// shell's "Explore Derivation Paths" entry, whose confirmation and progress
// page are made for the pane it is pushed on. The network name is read from
// the wallet facade once, when the page opens ("main" without a facade).

#include <functional>
#include <memory>
#include <string>

#include "app/l10n/formats.h"
#include "app/ui/core/navigator.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/wallet/import_form_parts.h"
#include "app/ui/wallet/model/wallet_import_request.h"

namespace qm::host {
class SecureStorage;
}

namespace qm::ui {

class Clipboard;
class Services;
struct ShellRoutes;

struct ImportFormParts {
  // Must outlive the pages.
  Services* services = nullptr;
  SnackHandle snacks;
  std::function<l10n::Formats()> formats;
  std::shared_ptr<Clipboard> clipboard;
};

Route<NoResult> importMnemonicRoute(ImportFormParts parts, ImportBannerFactory banner, ConfirmImport confirm,
                                    RunImport run);
Route<NoResult> importWifRoute(ImportFormParts parts, ImportBannerFactory banner, ConfirmImport confirm, RunImport run);
Route<NoResult> importXprivRoute(ImportFormParts parts, ImportBannerFactory banner, ConfirmImport confirm,
                                 RunImport run);

struct ExplorerImportPorts {
  ImportBannerFactory banner;
  // Both unset: no path offers an import.
  std::function<ConfirmImport(Navigator&)> confirm;
  std::function<RunImport(Navigator&)> run;
};

Route<NoResult> explorePathsRoute(ImportFormParts parts, std::shared_ptr<host::SecureStorage> keychain,
                                  ExplorerImportPorts ports, std::string walletId, std::string walletName);

// Fills the shell's explorePaths entry; nothing without a keychain.
void connectExplorePaths(ShellRoutes& routes, ImportFormParts parts, std::shared_ptr<host::SecureStorage> keychain,
                         ExplorerImportPorts ports);

}  // namespace qm::ui
