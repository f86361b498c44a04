#pragma once

// `ShellRoutes`: everything the shell and its panes open that is built
// elsewhere, one factory per entry. An entry stays empty until the screen it
// opens is connected at the program's composition; the shell offers no
// action, menu item or pane whose entry is empty, so nothing is shown that
// does nothing. Tests fill every entry with recording fakes.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/models/app_error.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/navigator.h"

namespace qm::app {
struct Contact;
class PaymentLink;
}

namespace qm::ui {

class DesktopShellModel;

// What the wallet-dependent root screens are built from.
struct WalletsView {
  std::optional<std::string> brc100WalletId;
  std::vector<app::WalletInfo> wallets;
  // Which load of the list this is: a new designated wallet keeps the
  // number, a reloaded list takes a new one, so the panes that reload with
  // a new list can tell the two apart.
  std::uint64_t listNumber = 0;
  // Why no wallet can be listed now (the list's coded failure: the keychain
  // holding the wallet deletions under way is locked, or could not be
  // read), for the panes to say in place of the list; none while it lists.
  std::optional<app::AppError> notListed = std::nullopt;
  // What the wallets pane says beside the list: wallets held for a
  // deletion this build cannot carry out, a record of the deletions under
  // way kept as it was.
  app::WalletListNotes notes = {};
};

// Whether a wallet may be made or imported now: not while no wallet can be
// listed, as one made then could not be listed either. Every place that
// offers a new wallet asks this.
inline bool offersNewWallets(const WalletsView& view) { return !view.notListed; }

// The name of the wallet creation route: the toolbar names that page, not the
// pane it was opened on (also under a sheet or a card over it).
inline constexpr std::string_view kCreateWalletRouteName = "create-wallet";
// The names of the import forms' routes, which the toolbar names too.
inline constexpr std::string_view kImportMnemonicRouteName = "import-mnemonic";
inline constexpr std::string_view kImportWifRouteName = "import-wif";
inline constexpr std::string_view kImportXprivRouteName = "import-xpriv";
// The names of the import progress page's routes: a new import's, and a
// rescan's of a wallet it already holds.
inline constexpr std::string_view kImportProgressRouteName = "import-progress";
inline constexpr std::string_view kRescanProgressRouteName = "rescan-progress";
// The name of the page that an import's progress page gives way to at its
// end, which the toolbar names too.
inline constexpr std::string_view kImportResultRouteName = "import-result";

struct ShellRoutes {
  // A pane's first page, given the shell whose wallets view, selection and
  // navigation the page uses.
  using PaneRoot = std::function<std::unique_ptr<Page>(const PageContext&, DesktopShellModel& shell)>;

  PaneRoot overview;
  PaneRoot activity;
  PaneRoot wallets;
  PaneRoot contacts;
  PaneRoot profile;
  PaneRoot settings;
  PaneRoot agentRequests;
  PaneRoot agentActivity;
  // A wallet pane's first page for the wallet found when the page is built.
  std::function<std::unique_ptr<Page>(const PageContext&, const app::WalletInfo&)> walletDetail;
  // The first page of a wallet pane whose wallet is not in the list; the
  // shell's view gives its own centred text.
  std::function<std::unique_ptr<Page>(const PageContext&)> walletGone;
  // The first page of each settings category, by the category's id
  // ("appearance", "node", ...); a category without one is not listed.
  std::map<std::string, PageFactory> settingsScreens;

  // The creation page of an everyday wallet (a route named
  // kCreateWalletRouteName); closes with true when a wallet was created.
  std::function<Route<bool>()> createWallet;
  // The detail of one transaction (a page of the whole pane width).
  std::function<AnyRoute(const app::TransactionInfo&)> transactionDetail;
  // The detail of one contact (a page of the whole pane width).
  std::function<AnyRoute(const app::Contact&)> contactDetail;
  // The page that adds a contact; closes with the saved contact's peer id.
  std::function<Route<std::string>()> addContact;
  // Opens, over `navigator`'s pane, the sheet that chooses how to import a
  // wallet; it calls `onWalletsChanged` after an import.
  std::function<void(Navigator& navigator, std::function<void()> onWalletsChanged)> importOptions;
  // Shows the get-paid code of a wallet (id, name).
  std::function<void(const std::string& walletId, const std::string& name)> getPaidCode;
  // Starts a payment on `navigator` (null when the pane has none); calls
  // `noWallet` when there is no active wallet.
  std::function<void(Navigator* navigator, std::function<void()> noWallet)> sendFlow;
  // The same from one wallet (the wallet detail's send button and menu).
  std::function<void(Navigator& navigator, const std::string& walletId)> sendFlowFrom;
  // The pay-a-payment-key, move-money and send-to-address screens of a wallet.
  // The last two close with true once money moved, so the screen that opened
  // them can read the wallet again.
  std::function<AnyRoute(const app::WalletInfo&)> payPaymentKey;
  std::function<Route<bool>(const app::WalletInfo&)> moveMoney;
  std::function<Route<bool>(const app::WalletInfo&)> sendToAddress;
  // The export screen and the derivation path explorer of a wallet (id,
  // name).
  std::function<AnyRoute(const std::string& walletId, const std::string& name)> exportWallet;
  std::function<AnyRoute(const std::string& walletId, const std::string& name)> explorePaths;
  // The import progress screen resuming or rescanning an existing wallet
  // (id, name, gap limit).
  std::function<AnyRoute(const std::string& walletId, const std::string& name, std::int64_t gapLimit)>
      importProgress;
  // The page that pays an opened or scanned payment link (already checked
  // to be for our network and not our own).
  std::function<AnyRoute(const app::PaymentLink&)> payLink;
  // Blocking a person (peer id, name): the menu label ("Block …" or
  // "Unblock …") and the action that toggles it; empty until the blocking
  // screens are connected, so no menu offers them.
  std::function<std::string(const std::string& peerId, const std::string& name)> blockLabel;
  std::function<void(const std::string& peerId, const std::string& name)> toggleBlock;
  // The card a contact's detail shows in place of a blocked person's
  // profile (peer id, name); empty until the blocking screens are connected.
  std::function<std::unique_ptr<Page>(const PageContext&, const std::string& peerId, const std::string& name)>
      blockedPersonCard;
};

}  // namespace qm::ui
