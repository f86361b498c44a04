#include "app/ui/root/app_root_model.h"

#include <algorithm>
#include <string>

#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/models/console_line.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/identity_account.h"
#include "app/services/identity_account_manager.h"
#include "app/services/phrase_saved_store.h"
#include "app/services/restore_report.h"
#include "app/ui/widgets/model/guided_tour.h"
#include "platform/log/errors.h"

namespace qm::ui {

void installProviders(Services& services, const std::vector<app::StartupProvider>& providers) {
  for (const app::StartupProvider& provider : providers) {
    if (provider.kind == app::ProviderKind::created) {
      services.provideCreatedErased(provider.type, provider.create, provider.dispose);
    } else {
      services.provideErased(provider.type, provider.object);
    }
  }
}

AppRootModel::AppRootModel(app::StartupController& controller, Hooks hooks, l10n::LocaleOverride* locale)
    : controller_(&controller), hooks_(std::move(hooks)), locale_(locale) {
  if (!hooks_.configureMainWindow) hooks_.configureMainWindow = [] { return makeReadyFuture(); };
  // The controller followed at the time of the request: a Restart may have
  // replaced the first.
  if (!hooks_.shutdown) hooks_.shutdown = [this] { return controller_->shutdown(); };
}

AppRootModel::~AppRootModel() {
  life_.end();
  if (controllerListener_) controller_->removeListener(*controllerListener_);
  if (localeListener_ && locale_ != nullptr) locale_->removeListener(*localeListener_);
}

void AppRootModel::listenToController() {
  controllerListener_ = controller_->addListener([this] {
    Future<void> changing = onControllerChanged();
    changing.onComplete([](const Future<void>&) {});
  });
}

void AppRootModel::start() {
  listenToController();
  if (locale_ != nullptr) {
    localeListener_ = locale_->addListener([this] {
      // The language in use follows the choice before anything is written
      // again, so the window takes the new language, not the one before.
      if (appLocale_ != nullptr) appLocale_->resolveCurrent();
      rebuild();
    });
  }
  Future<void> starting = startInitialization();
  starting.onComplete([](const Future<void>&) {});
}

RootView AppRootModel::view() const {
  if (errorText_) return RootView::startupError;
  if (awaitingFirstRun_) return RootView::welcome;
  if (!providers_) return RootView::progress;
  const auto& choice = controller_->firstRunChoice();
  if (choice && choice->phrase && !summaryDismissed_) return RootView::restoreSummary;
  return RootView::application;
}

std::optional<app::RestoreReport> AppRootModel::summaryReport() const {
  const auto& choice = controller_->firstRunChoice();
  if (!choice || !choice->backupPath) return std::nullopt;
  return controller_->lastRestoreReport();
}

Future<void> AppRootModel::startInitialization() {
  LifeRef life = life_.ref();
  std::exception_ptr failure;
  try {
    std::vector<app::StartupProvider> providers = co_await controller_->initialize();
    co_await hooks_.configureMainWindow();
    if (!life.alive()) co_return;
    installProviders(services_, providers);
    providers_ = std::move(providers);
    rebuild();
  } catch (...) {
    failure = std::current_exception();
  }
  if (!failure) co_return;
  app::consoleLine("ERROR during initialization: " + qm::errorText(failure));
  try {
    co_await hooks_.configureMainWindow();
  } catch (...) {
  }
  if (!life.alive()) co_return;
  failed(failure);
}

void AppRootModel::failed(std::exception_ptr failure) {
  errorText_ = qm::errorText(failure);
  failure_ = std::move(failure);
  rebuild();
}

std::optional<std::string> AppRootModel::errorShown() const {
  if (!errorText_) return std::nullopt;
  const l10n::Catalogue words = controller_->texts().words();
  if (cannotStartAgain_) return l10n::AppLocalizations(words).startupErrorNotStopped();
  return l10n::startupErrorText(words, failure_);
}

Future<void> AppRootModel::onControllerChanged() {
  LifeRef life = life_.ref();
  const bool awaiting = controller_->awaitingFirstRun();
  if (awaiting == awaitingFirstRun_) co_return;
  // The welcome flow gets the main window's size.
  if (awaiting) co_await hooks_.configureMainWindow();
  if (!life.alive()) co_return;
  awaitingFirstRun_ = awaiting;
  rebuild();
}

Future<void> AppRootModel::restartApp() {
  if (!errorText_ || restarting_ || cannotStartAgain_) co_return;
  if (!hooks_.startAgain) {
    if (hooks_.exitProcess) hooks_.exitProcess(0);
    co_return;
  }
  const LifeRef life = life_.ref();
  restarting_ = true;
  rebuild();
  app::consoleLine("[Root] Starting again after the start-up error");
  // What the failed start opened (a database, the wallet worker) is closed
  // before a new start opens it again, waiting no longer than an exit does.
  // The starts share the process's databases: a shutdown still running past
  // the wait would close what the new start opened, so then the process ends
  // instead, as an exit would.
  Future<void> stopping = controller_->shutdown();
  try {
    Future<void> bounded = timeout<void>(stopping, kExitWait, [] { return makeReadyFuture(); });
    co_await bounded;
  } catch (...) {
    app::consoleLine("[Root] The failed start did not shut down cleanly: " + qm::errorText(std::current_exception()));
  }
  if (!life.alive()) co_return;
  if (!stopping.isCompleted()) {
    // The window stays and says so until the person closes it: an end
    // there and then would take the window away without a word.
    app::consoleLine(
        "[Root] The failed start did not shut down in time; the app cannot start again and ends once its window is "
        "closed");
    restarting_ = false;
    cannotStartAgain_ = true;
    rebuild();
    co_return;
  }
  app::StartupController* next = nullptr;
  std::exception_ptr notMade;
  try {
    Future<app::StartupController*> making = hooks_.startAgain();
    next = co_await making;
    if (next == nullptr) throw StateError("No start could be made");
  } catch (...) {
    notMade = std::current_exception();
  }
  if (!life.alive()) co_return;
  restarting_ = false;
  if (notMade) {
    app::consoleLine("ERROR during initialization: " + qm::errorText(notMade));
    failed(notMade);
    co_return;
  }
  if (controllerListener_) controller_->removeListener(*controllerListener_);
  controllerListener_.reset();
  controller_ = next;
  errorText_.reset();
  failure_ = nullptr;
  awaitingFirstRun_ = false;
  summaryDismissed_ = false;
  listenToController();
  rebuild();
  Future<void> starting = startInitialization();
  starting.onComplete([](const Future<void>&) {});
}

void AppRootModel::summaryDone() {
  summaryDismissed_ = true;
  rebuild();
}

Future<int> AppRootModel::requestExit() {
  if (cannotStartAgain_) {
    app::consoleLine("[Root] Ending: the app could not start again after its start failed (status " +
                     std::to_string(kNotStartedStatus) + ")");
    if (hooks_.exitProcess) hooks_.exitProcess(kNotStartedStatus);
    co_return kNotStartedStatus;
  }
  Future<void> stopping = hooks_.shutdown();
  // The wait ends at 40 seconds whatever the shutdown does; its failures
  // were printed by the controller.
  Future<void> bounded = timeout<void>(stopping, kExitWait, [] { return makeReadyFuture(); });
  try {
    co_await bounded;
  } catch (...) {
  }
  if (hooks_.allowExit) hooks_.allowExit();
  co_return 0;
}

void AppRootModel::lifecycleChanged(AppLifecycle state) {
  if (state == AppLifecycle::paused) {
    app::consoleLine("[Lifecycle] App paused - suspending P2P");
    if (auto coordinator = controller_->coordinator()) {
      Future<void> suspending = coordinator->suspend();
      suspending.onComplete([](const Future<void>&) {});
    }
  } else if (state == AppLifecycle::resumed) {
    Future<void> resuming = resumed();
    resuming.onComplete([](const Future<void>&) {});
  }
}

Future<void> AppRootModel::resumed() {
  app::consoleLine("[Lifecycle] App resumed - resuming P2P");
  std::shared_ptr<app::BitcoinWalletService> wallet = controller_->walletService();
  if (auto coordinator = controller_->coordinator()) {
    Future<void> resuming = coordinator->resume();
    try {
      co_await resuming;
    } catch (...) {
    }
  }
  if (!wallet) co_return;
  try {
    wallet->triggerTransactionStatusCheck();
    // The facade resumes only what the network's state lets it.
    Future<std::size_t> imports = wallet->resumePendingImports();
    co_await imports;
  } catch (...) {
    // A wallet that cannot check now checks at its next start.
  }
}

bool AppRootModel::phraseWrittenDown() {
  std::shared_ptr<app::IdentityAccountManager> identities = services_.read<app::IdentityAccountManager>();
  if (!identities || !identities->currentIdentity()) return false;
  host::Preferences* preferences = controller_->backupOptions().preferences;
  if (preferences == nullptr) return false;
  try {
    const app::PhraseSavedStore store(std::shared_ptr<host::Preferences>(std::shared_ptr<void>(), preferences));
    return store.writtenDownAt(identities->currentIdentity()->publicKey()).has_value();
  } catch (...) {
    app::consoleLine("[Root] the phrase's written-down time was not read: " + qm::errorText(std::current_exception()));
    return false;
  }
}

void AppRootModel::startNewVaultTour() {
  if (tourStarted_ || view() != RootView::application) return;
  const auto& choice = controller_->firstRunChoice();
  if (!choice || choice->phrase) return;
  tourStarted_ = true;
  GuidedTour& tour = tour_ != nullptr ? *tour_ : GuidedTour::instance();
  const LifeRef life = life_.ref();
  tour.start(newVaultTour([this, life] { return life.alive() && phraseWrittenDown(); }));
  app::consoleLine("[Root] New vault: the guided tour started");
}

void AppRootModel::rebuild() {
  startNewVaultTour();
  ++rebuilds_;
  listeners_.notify();
}

std::uint64_t AppRootModel::addListener(std::function<void()> listener) { return listeners_.add(std::move(listener)); }

void AppRootModel::removeListener(std::uint64_t id) { listeners_.remove(id); }

}  // namespace qm::ui
