#pragma once

// `DesktopShellModel`: the state of the main window once start-up has
// finished, without widgets. It owns the panes (one `Navigator` per pane
// key, built the first time the key is shown and kept, in the order first
// built), the back and forward history across panes (shell_history.h), the
// wallet list with the wallet designated for the identity's payment key, and
// the shell's actions. The view renders it and forwards input; a test drives
// it on the virtual clock.
//
// Pane keys: "overview", "activity", "wallets", "contacts", "profile",
// "settings", "agent-requests", "agent-activity" and "wallet:" followed by a
// wallet id; any other key is taken as a wallet key whose wallet is missing.
//
// Reloads of the wallet list may overlap; each is numbered when it starts,
// and one that ends after a later-started reload applied its list is
// dropped, so an older list never replaces a newer one.
//
// Work that waits (reloads, the creation page, the deferred pushes) checks
// the model's lifetime after every wait and ends quietly once the model is
// gone. Use on the user-interface loop's thread.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/services/listenable_service.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/core/navigator.h"
#include "app/ui/core/snack_queue.h"
#include "app/ui/shell/model/palette_items.h"
#include "app/ui/shell/model/palette_model.h"
#include "app/ui/shell/model/shell_commands.h"
#include "app/ui/shell/model/shell_history.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/shell/model/update_dialog.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"

namespace qm::app::worker {
class WalletIsolateMessageBase;
}

namespace qm::ui {

class TitledPage;

inline constexpr std::string_view kWalletKeyPrefix = "wallet:";
// A burst of wallet events gives one reload this long after the last.
inline constexpr Duration kWalletReloadDebounce = Duration::milliseconds(400);

// A notifier of one value: listeners run after each change.
template <class T>
class ShellNotifier : public app::ListenableService {
 public:
  const T& value() const { return value_; }
  void set(T value) {
    value_ = std::move(value);
    notifyListeners();
  }

 private:
  T value_{};
};

class DesktopShellModel : public app::ListenableService {
 public:
  struct Deps {
    ShellRoutes routes;
    // Every live wallet, newest first.
    std::function<Future<std::vector<app::WalletInfo>>()> loadWallets;
    // What the wallets pane says beside the list (read with each list);
    // empty: nothing.
    std::function<Future<app::WalletListNotes>()> listNotes;
    // The designated wallet of the active identity; empty while the identity
    // service does not exist (the answer is then nothing).
    std::function<Future<std::optional<std::string>>()> designatedWallet;
    // The wallet facade's active wallet id (empty when none).
    std::function<std::string()> activeWalletId;
    // The unseen incoming payments of a wallet, and clearing them.
    std::function<std::int64_t(const std::string& walletId)> unseenFor;
    std::function<void(const std::string& walletId)> markSeen;
    // The window's short messages.
    SnackHandle snacks;
    // The current catalogue.
    std::function<l10n::Catalogue()> catalogue;
    // The active identity's payment key; empty while the identity service
    // does not exist (there is then no key).
    std::function<Future<std::optional<std::string>>()> identityPaymentKey;
    // A payment key in the form it is shared in.
    std::function<std::string(const std::string& key)> sharedKeyText;
    std::shared_ptr<Clipboard> clipboard;
    // The short message of a failure led by a sentence.
    std::function<SnackMessage(const std::exception_ptr& error, const std::string& lead)> errorSnack;
    // The release check, read at each use (null when none is provided).
    std::function<std::shared_ptr<app::UpdateCheckService>()> updateCheck;
    // Shows the outcome of a release check over the window; completes when
    // the dialog is closed.
    std::function<Future<void>(const UpdateOutcome& outcome)> showUpdateOutcome;
    // What the command palette offers beyond the shell's own items.
    PaletteSources palette;
    // Told each time a page is shown again (shownAgain): what a page shows
    // as not known is looked for again (the keychain looks whether it
    // opened meanwhile). Empty: nothing is told.
    std::function<void()> pageShown;
  };

  explicit DesktopShellModel(Deps deps);
  ~DesktopShellModel() override;
  DesktopShellModel(const DesktopShellModel&) = delete;
  DesktopShellModel& operator=(const DesktopShellModel&) = delete;

  // Builds the first pane and starts the first reload without waiting.
  void start();

  // ---- panes and history ----
  const ShellHistory& history() const { return history_; }
  const std::string& currentKey() const { return history_.current(); }
  // Shows the pane of `key`; the pane already shown returns to its first page.
  void go(const std::string& key);
  // Shows the wallet's pane; a wallet the list does not hold yet (one an
  // import has just made) is looked for in a reloaded list first, and the
  // wallets pane is shown when it is not there either.
  Future<void> openWallet(std::string walletId);
  // Closes the current pane's top page when it agrees, else one step back.
  void back();
  void forward();
  // Whether the current pane can close a page or the history can go back.
  bool canGoBack() const;
  bool canGoForward() const { return history_.canGoForward(); }
  // The pane of `key`, built the first time.
  Navigator& paneFor(const std::string& key);
  // The current pane's navigator, or null when it is not built.
  Navigator* paneNavigator() const;
  // The built panes' keys, in the order first built.
  std::vector<std::string> paneKeys() const;
  Navigator* builtPane(const std::string& key) const;
  // The first page of the pane of `key` (an empty page when its screen is not
  // connected).
  std::unique_ptr<Page> rootScreenFor(const PageContext& context, const std::string& key);
  // Whether a pane of `key` can be shown: its first screen is connected.
  bool offersPane(const std::string& key) const;
  // (section, title) of a pane key.
  std::pair<std::string, std::string> titleFor(const l10n::Catalogue& catalogue, const std::string& key) const;
  // The wallet of a "wallet:" key, or nothing.
  std::optional<app::WalletInfo> walletFor(const std::string& key) const;

  // Runs just before a pane and its navigator go, so a view over the
  // navigator can go first.
  void setPaneRemoving(std::function<void(const std::string& key)> handler) { paneRemoving_ = std::move(handler); }
  l10n::Catalogue catalogue() const { return deps_.catalogue(); }
  // The window's short messages, for the panes.
  const SnackHandle& snacks() const { return deps_.snacks; }
  // The window's clipboard, for the panes (null when none is given).
  const std::shared_ptr<Clipboard>& clipboard() const { return deps_.clipboard; }

  bool sidebarVisible() const { return sidebarVisible_; }
  void toggleSidebar();

  // ---- wallets ----
  const std::vector<app::WalletInfo>& wallets() const { return walletsView_.value().wallets; }
  const std::optional<std::string>& brc100WalletId() const { return walletsView_.value().brc100WalletId; }
  ShellNotifier<WalletsView>& walletsView() { return walletsView_; }
  ShellNotifier<std::optional<std::string>>& selectedContact() { return selectedContact_; }
  Future<void> loadWallets();
  Future<void> loadBrc100Wallet();
  // A wallet facade event: one that changes wallets restarts the reload timer.
  void walletEvent(const app::worker::WalletIsolateMessageBase& message);
  // The active wallet, or nothing after showing "No active wallet".
  std::optional<app::WalletInfo> activeWallet();
  // Clears, after the current task, the unseen payments of the wallet shown.
  void markShownWalletSeen();
  // A page is shown again: a pane chosen, gone back or forward to, a page
  // closed over another, or the window brought back to the front. Tells
  // Deps::pageShown.
  void shownAgain();

  // ---- actions ----
  // Opens the creation page on the wallets pane, unless offersNewWalletNow
  // says no.
  Future<void> newWallet();
  void send();
  void receive();
  void payPaymentKey();
  void moveToMyWallet();
  void sendToAddress();
  void showPayment(app::TransactionInfo transaction);
  void showContact(std::string key);
  void openAgentRequests() { go("agent-requests"); }
  // Copies the identity's payment key in its shared form and confirms it.
  Future<void> copyPaymentKey();
  // Opens the command palette; nothing until one is connected (the palette
  // command and the toolbar's search box are offered from then on).
  void openPalette() {
    if (paletteOpener_) paletteOpener_();
  }
  void setPaletteOpener(std::function<void()> open) {
    paletteOpener_ = std::move(open);
    changed();
  }
  const ShellRoutes& routes() const { return deps_.routes; }
  // Tells the views that the language changed, so they label everything again.
  void relabel() { changed(); }
  // Whether a release check can be made: the provided check makes them and
  // its outcome can be shown.
  bool offersUpdateCheck() const;
  // Runs the release check and shows its outcome.
  Future<void> checkForUpdates();

  // ---- commands ----
  // The offered commands, in table order, labelled in `catalogue`.
  std::vector<ShellCommand> commands(const l10n::Catalogue& catalogue);
  // Whether the shell has the command at all: the menus are made once from
  // this, so it does not follow the wallets.
  bool offers(ShellCmd cmd) const;
  // Whether the command is offered now: it is there (offers) and, for a new
  // wallet, a wallet can be listed (offersNewWallets). The menus enable
  // their items by it, as the sidebar and the palette show theirs.
  bool offersNow(ShellCmd cmd) const;
  bool offersNewWalletNow() const { return offersNow(ShellCmd::newWallet); }
  std::vector<ShellMenu> menus(const l10n::Catalogue& catalogue) const;

  // ---- the command palette ----
  // A fresh palette over the shell's items, with its loader started; null
  // while a palette is open. The palette's view (app/ui/shell) shows it
  // through the opener.
  std::shared_ptr<PaletteModel> startPalette();
  // The palette open now, or null.
  std::shared_ptr<PaletteModel> openedPalette() const;
  // Loads the open palette's items again in the language now in use (after a
  // change of language); nothing when none is open.
  void writePaletteAgain();
  LifeRef lifeRef() const { return life_.ref(); }

  // How many redraws the observer asked for (the view listens instead).
  std::uint64_t redrawsAsked() const { return redrawsAsked_; }

 private:
  struct Pane {
    std::string key;
    std::unique_ptr<Navigator> navigator;
    // The page on top when it names itself (TitledPage), followed so that
    // the breadcrumb reads as its title does; the title last read.
    TitledPage* titled = nullptr;
    std::uint64_t titleListener = 0;
    std::string title = {};
  };

  void paneRoutesChanged();
  // Follows the title of the pane's top page (under any sheet over it) when
  // that page names itself; called at each change of the pane's stack,
  // while a page that left is still there.
  void followPageTitle(const std::string& key);
  void pushOnPane(const std::string& key, AnyRoute route);
  void pushOnCurrent(AnyRoute route);
  Future<void> reloadAfterCreation(Future<std::optional<bool>> closed);
  // back() once the shown page agreed to be left.
  Future<void> backAfterAsking();
  // The pane the history stands at now, shown: built if need be, its
  // wallet's payments seen, told shown again (shownAgain), and redrawn.
  void showCurrentPane();
  void changed() { notifyListeners(); }

  Deps deps_;
  std::function<void(const std::string& key)> paneRemoving_;
  std::function<void()> paletteOpener_;
  std::weak_ptr<PaletteModel> palette_;
  // The open palette's wallets follow each change of a wallet's history.
  StreamSubscription<std::string> paletteHistory_;
  ShellHistory history_;
  std::vector<Pane> panes_;
  bool sidebarVisible_ = true;
  ShellNotifier<WalletsView> walletsView_;
  ShellNotifier<std::optional<std::string>> selectedContact_;
  Timer reloadTimer_;
  std::uint64_t loadsStarted_ = 0;
  std::uint64_t loadApplied_ = 0;
  std::uint64_t redrawsAsked_ = 0;
  Lifetime life_;
};

}  // namespace qm::ui
