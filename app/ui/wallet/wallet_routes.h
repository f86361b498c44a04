#pragma once

// The wallet screens the shell opens, connected to its routes: the detail
// page of one transaction, made over the services of the registry as it
// stands when the page opens (the open databases, the wallet facade, the
// rate sources, the note lookup and, while it runs, the offline payment
// service), with stand-ins where one is missing.

#include <functional>
#include <memory>
#include <string>

#include "app/l10n/formats.h"
#include "app/ui/core/navigator.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/wallet/model/coins_panel_model.h"
#include "app/ui/wallet/model/wallet_detail_screen.h"

class QWidget;

namespace qm::ui {

class Clipboard;
class CoinsPanelView;
class Navigator;
class Services;
class StrandedPaymentsBanner;
struct ShellRoutes;

struct WalletPageParts {
  Services& services;
  SnackHandle snacks;
  std::function<l10n::Formats()> formats;
  std::shared_ptr<Clipboard> clipboard;
};

// The detail page of `txid` in `walletId`, a page of the whole pane width.
Route<NoResult> transactionDetailRoute(WalletPageParts parts, std::string txid, std::string walletId);

// The stranded payments banner of `walletId` for a page on `navigator`
// (which must outlive it); `onChanged` runs after each visit to the sheet.
// The offline payment service is read from the registry at each use.
StrandedPaymentsBanner* makeStrandedPaymentsBanner(WalletPageParts parts, Navigator& navigator, LifeRef life,
                                                   std::string walletId, std::function<void()> onChanged);

// The splitting screen of a planned split, a page of the whole pane width.
Route<NoResult> splittingRoute(std::function<l10n::Formats()> formats, SplitRequest request);

// The lock coins page; closes with true when coins were locked.
Route<bool> lockCoinsRoute(WalletPageParts parts, LockCoinsInput input);

// The locked coins page; closes with whether an unlock was attempted, on
// every way back (the page's own back and the pane's).
Future<bool> openLockedCoins(Navigator& navigator, WalletPageParts parts, LockedCoinsInput input);
Future<bool> openLockCoins(Navigator& navigator, WalletPageParts parts, LockCoinsInput input);

// The coins tab of `screen`'s wallet, whose splitting screen opens on
// `navigator` (both must outlive the panel).
CoinsPanelView* makeCoinsPanel(WalletDetailScreen& screen, Navigator& navigator,
                               std::function<l10n::Formats()> formats);

// Fills the shell's transaction detail entry.
void connectTransactionDetail(ShellRoutes& routes, WalletPageParts parts);

}  // namespace qm::ui
