#pragma once

// The wallet detail screen as the first page of a wallet pane: the model
// wired to the program's services and databases, its dialogs on the pane's
// navigator, and what it opens taken from the shell's routes (an entry the
// shell does not connect stays left out of the screen).

#include <functional>
#include <memory>

#include "app/l10n/formats.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/services.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/wallet/model/wallet_detail_screen.h"
#include "app/ui/wallet/wallet_routes.h"

namespace qm::host {
class SecureStorage;
}

namespace qm::ui {

class WalletDetailView;

struct WalletDetailWiring {
  // Must outlive the pages.
  Services* services = nullptr;
  std::shared_ptr<host::SecureStorage> keychain;
  SnackHandle snacks;
  std::shared_ptr<Clipboard> clipboard;
  std::function<l10n::Formats()> formats;
  // The shell's routes the screen opens through.
  ShellRoutes routes;
};

// What the screen opens, pushed on `navigator` (which must outlive the
// entries) from the shell's routes; a screen that closes with an answer
// hands it on, so the wallet screen reloads after money moved.
WalletDetailRoutes walletDetailOpens(Navigator& navigator, const ShellRoutes& routes);

// Puts the stranded payments banner of the screen's wallet on `view`, the
// sheet opening on `navigator` (which must outlive the view); the screen
// reads its list again after each visit to the sheet.
void placeStrandedPaymentsBanner(WalletDetailView& view, WalletPageParts parts, Navigator& navigator, LifeRef life);

// The factory of ShellRoutes::walletDetail; it makes no page while the
// wallet facade, the keychain or the wallet database is missing.
std::function<std::unique_ptr<Page>(const PageContext&, const app::WalletInfo&)> walletDetailRoot(
    WalletDetailWiring wiring);

}  // namespace qm::ui
