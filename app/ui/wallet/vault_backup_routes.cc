/*
 * Makes the settings pages "backup" and "restore" and puts their factories into the shell's
 * routes. When a factory runs, a BackupPanelsHost is built, and its constructor calls the
 * factory's make function, which collects the screen's Deps and creates the view. Much of what
 * goes into Deps is lambdas that look a service up when they are called and have an answer ready
 * for one that is absent. They hold the registry and the navigator as plain pointers, so both must
 * outlive the page and its callbacks.
 */
#include "app/ui/wallet/vault_backup_routes.h"

#include <QtCore/QMetaObject>
#include <QtCore/QPointer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QVBoxLayout>

#include "app/services/app_lock_service.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/get_started_store.h"
#include "app/services/identity_account_manager.h"
#include "app/services/pending_restore.h"
#include "app/services/phrase_saved_store.h"
#include "app/services/startup/later_services.h"
#include "app/services/wallet_query_service.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/desktop_ports.h"
#include "app/ui/kit/widget_page.h"
#include "app/ui/shell/model/shell_routes.h"
#include "app/ui/wallet/backup_restore_view.h"
#include "app/ui/wallet/vault_backup_view.h"
#include "platform/log/errors.h"

namespace qm::ui {

namespace {

// Holds a page's file panels, which open over it, and the page itself,
// which goes first.
class BackupPanelsHost final : public QWidget {
 public:
  // The panels are made before make runs, because the page is handed a plain pointer to them. make
  // is called once, here, and the reference to it is not kept.
  explicit BackupPanelsHost(const std::function<QWidget*(FilePanels* files, QWidget* parent)>& make)
      : files_(std::make_unique<QtFilePanels>(this)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    page_ = make(files_.get(), this);
    layout->addWidget(page_);
  }
  // Members are destroyed before QWidget deletes its children, so without this line files_ would
  // go while the page still held a pointer to it. If the page is already gone, page_ is null and
  // the delete does nothing.
  ~BackupPanelsHost() override { delete page_.data(); }

 private:
  std::unique_ptr<QtFilePanels> files_;
  QPointer<QWidget> page_;
};

// The result looks the manager up at every call, so a page follows a change of identity. It gives
// null both without a manager and when the manager has no current identity.
std::function<std::shared_ptr<const app::IdentityAccount>()> activeIdentityIn(Services* registry) {
  return [registry]() -> std::shared_ptr<const app::IdentityAccount> {
    std::shared_ptr<app::IdentityAccountManager> identities = registry->read<app::IdentityAccountManager>();
    return identities ? identities->currentIdentity() : nullptr;
  };
}

std::function<std::optional<std::string>()> walletNetworkIn(Services* registry) {
  return [registry]() -> std::optional<std::string> {
    std::shared_ptr<app::BitcoinWalletService> wallet = registry->read<app::BitcoinWalletService>();
    // Without a wallet service the network is unknown: an empty answer, not an empty string.
    if (!wallet) return std::nullopt;
    return wallet->network();
  };
}

PageFactory backupPage(BackupPageParts parts) {
  return [parts](const PageContext& context) -> std::unique_ptr<Page> {
    // services is a reference inside parts, so this is the address of the registry itself and
    // stays good after the lambda's copy of parts is gone.
    Services* registry = &parts.services;
    Navigator* navigator = &context.navigator;
    auto make = [parts, registry, navigator](FilePanels* files, QWidget* parent) -> QWidget* {
      WalletBackupScreen::Deps deps;
      // Asked for when the page is made, not when the route is connected, so each opened page
      // works with the options of that moment.
      app::WalletBackupService::Options options = parts.backupOptions();
      deps.preferences = options.preferences;
      // Both are needed: the store reads the preferences, and the button needs something to open.
      // Otherwise both callbacks stay unset.
      if (options.preferences != nullptr && parts.showIdentityPhrase) {
        // The program's preferences outlive the page: held, not owned.
        auto phrases = std::make_shared<app::PhraseSavedStore>(
            std::shared_ptr<host::Preferences>(std::shared_ptr<void>(), options.preferences));
        deps.phraseWrittenDownAt = [phrases](const std::string& key) { return phrases->writtenDownAt(key); };
        deps.showIdentityPhrase = [show = parts.showIdentityPhrase, navigator] { return show(*navigator); };
      }
      // The wallets a backup leaves out, as the lists mark them, for the
      // page's sentences of what a backup holds.
      deps.wallets = [walletDb = options.walletDb]() -> Future<std::vector<app::WalletInfo>> {
        if (!walletDb) co_return std::vector<app::WalletInfo>();
        // Fails, as the lists do, when no wallet database is open.
        app::WalletQueryService queries(walletDb());
        // queries lives in the coroutine's frame, so it is still there while the listing is
        // awaited.
        Future<std::vector<app::WalletInfo>> listing = queries.getAllWallets();
        co_return co_await listing;
      };
      // options is moved from here, so the preferences and the walletDb copy above have to be
      // taken first.
      deps.backups = std::make_shared<app::WalletBackupService>(std::move(options));
      deps.identity = activeIdentityIn(registry);
      deps.network = walletNetworkIn(registry);
      deps.confirm = [registry](std::string reason) -> Future<bool> {
        std::shared_ptr<app::AppLockService> lock = registry->read<app::AppLockService>();
        // Without the app lock nothing can prove the owner: refused.
        if (!lock) return makeReadyFuture(false);
        return lock->confirm(std::move(reason));
      };
      deps.files = files;
      deps.confirmDelete = backupDeleteDialogOn(*navigator);
      deps.snacks = parts.snacks;
      deps.formats = parts.formats;
      return new WalletBackupView(std::move(deps), parent);
    };
    return std::make_unique<WidgetPage>(new BackupPanelsHost(make));
  };
}

// The coroutine's frame keeps blocks alive until the load has finished. With no block list there
// is nothing to reload and it completes at once.
Future<void> backupReloadBlocks(Services* registry) {
  std::shared_ptr<app::BlockList> blocks = registry->read<app::BlockList>();
  if (!blocks) co_return;
  Future<void> loading = blocks->load();
  co_await loading;
}

PageFactory restorePage(BackupPageParts parts) {
  return [parts](const PageContext& context) -> std::unique_ptr<Page> {
    Services* registry = &parts.services;
    Navigator* navigator = &context.navigator;
    auto make = [parts, registry, navigator](FilePanels* files, QWidget* parent) -> QWidget* {
      WalletRestoreScreen::Deps deps;
      deps.restore = std::make_shared<app::WalletRestoreService>(parts.restoreOptions());
      deps.identity = activeIdentityIn(registry);
      deps.network = walletNetworkIn(registry);
      deps.files = files;
      deps.reloadBlockList = [registry] { return backupReloadBlocks(registry); };
      deps.hideGetStarted = [parts]() -> Future<void> {
        // Either the function or the store it returns may be missing; both cases end as a finished
        // future, so the caller need not tell them apart.
        std::shared_ptr<app::GetStartedStore> store = parts.getStarted ? parts.getStarted() : nullptr;
        if (!store) return makeReadyFuture();
        return store->setHidden(true);
      };
      deps.stage = [registry](std::string path, std::string identity,
                              std::vector<std::string> walletIds) -> Future<void> {
        std::shared_ptr<app::PendingRestore> pending = registry->read<app::PendingRestore>();
        // This lambda is no coroutine: the error leaves the call itself and does not arrive
        // through the returned future.
        if (!pending) throw StateError("No restore can be staged now.");
        return pending->stage(std::move(path), std::move(identity), std::move(walletIds));
      };
      deps.formats = parts.formats;
      auto* view = new WalletRestoreView(std::move(deps), nullptr, parent);
      // Done closes the page, once the press is over; as the first page of
      // its category it is shown again from its start.
      QPointer<QWidget> shown(view);
      view->setClose([parts, navigator, shown] {
        QMetaObject::invokeMethod(
            qApp,
            [parts, navigator, shown] {
              // The call is queued on the application, not on the view, so the page may be gone by
              // the time it runs. Then the navigator is left alone.
              if (!shown) return;
              if (navigator->canPop()) {
                navigator->pop();
                return;
              }
              // With nothing beneath it to pop to, the page is replaced by one from a new factory,
              // which makes a new restore service and a new view.
              Future<std::optional<NoResult>> again =
                  navigator->pushReplacement(Route<NoResult>{{}, restorePage(parts), {}});
              again.onComplete([](const Future<std::optional<NoResult>>&) {});
            },
            Qt::QueuedConnection);
      });
      return view;
    };
    return std::make_unique<WidgetPage>(new BackupPanelsHost(make));
  };
}

}  // namespace

void connectBackupAndRestore(ShellRoutes& routes, BackupPageParts parts) {
  // The first factory takes a copy and the second takes parts itself. Swapping the move to the
  // first line would leave the other page with emptied callbacks.
  routes.settingsScreens["backup"] = backupPage(parts);
  routes.settingsScreens["restore"] = restorePage(std::move(parts));
}

}  // namespace qm::ui
