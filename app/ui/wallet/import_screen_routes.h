#pragma once

// The import screens the shell and the import forms open: the import
// progress page (new imports, resumed imports and rescans), the result page
// that replaces it, and the "Add Wallet" sheet of the wallets pane.
//
// The sheet's options open screens built elsewhere; they arrive through
// `ImportOptionScreens` (create, extended key, WIF key, phrase) where the
// program is put together, and an option left empty is not offered. With
// none connected the shell offers no import at all.

#include <functional>
#include <memory>
#include <string>

#include "app/l10n/formats.h"
#include "app/ui/core/navigator.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/wallet/model/import_options_model.h"
#include "app/ui/wallet/model/wallet_import_request.h"

namespace qm::host {
class SecureStorage;
}

namespace qm::ui {

class Services;
struct ShellRoutes;

struct ImportScreenParts {
  // Must outlive the pages.
  Services* services = nullptr;
  // The keychain of the wallet keys and the imported phrases.
  std::shared_ptr<host::SecureStorage> keychain;
  SnackHandle snacks;
  std::function<l10n::Formats()> formats;
  // The derivation path explorer of a wallet (id, name); empty: the result
  // page offers no exploring.
  std::function<AnyRoute(const std::string& walletId, const std::string& name)> explorePaths;
  // Opens the page of a wallet an import made; empty: the progress page
  // offers no Open Wallet.
  std::function<void(const std::string& walletId)> openWallet;
};

// The progress page of `request`; it replaces itself with the result page
// when the import succeeds.
Route<NoResult> importProgressRoute(ImportScreenParts parts, WalletImportRequest request);

// The RunImport port of the import forms over `navigator` (which must
// outlive it): pushes the progress page and completes when it, the result
// page that replaced it, or a retry that replaced that, has closed; the
// answer is always false (the flow ends on the navigator's first page).
RunImport runImportOn(Navigator& navigator, ImportScreenParts parts);

// Fills the shell's import progress entry (the wallet screen's rescan) and,
// when at least one option is connected, its import options entry. The
// create option is taken from `routes.createWallet` when `forms` has none.
// Call it after the entries it reads are connected.
void connectImportScreens(ShellRoutes& routes, ImportScreenParts parts, ImportOptionScreens forms);

}  // namespace qm::ui
