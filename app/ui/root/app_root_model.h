#pragma once

// `AppRootModel`: what fills the window while the application starts and
// runs, decided from the start-up controller's state on every rebuild:
//
//   an error text is held                        the start-up error screen
//   the controller waits for the first-run answer  the welcome flow
//   no providers yet                             the start-up progress screen
//   the answer restored from a phrase and the
//   summary is not dismissed                     the restore summary
//   otherwise                                    the application
//
// When the application first shows after a new vault was made in this run,
// the new vault's guided tour starts (newVaultTour): create a wallet, then
// the identity's phrase (passed over once it was marked written down), then
// a backup.
//
// It also turns a request to quit (the window closed, SIGTERM, SIGINT) into
// the controller's one shutdown, waiting at most 40 seconds on the loop's
// clock before it lets the process exit with status 0, and passes the
// application's pause and resume on to the peer-to-peer side and the wallet.
//
// The error screen says why the start failed in the person's words
// (l10n::startupErrorText: the failure's code, else a sentence of what to
// do), in the language shown; the failure's own text only behind its
// Details.
//
// The error screen's Restart tries the start again in the same window: the
// failed start's controller is shut down (whatever it opened is closed),
// the program makes the controller of a new start (the keychain opened
// again, so one unlocked meanwhile is found), and the model follows that
// controller from its first step, as at the first start. A shutdown that
// outlasts the exit's 40 seconds leaves no start to make (the starts share
// the process's databases, which it would close under the new start): the
// error screen then says that the app could not start again and that the
// person should close and open it, and every way out of it (its Close, the
// window closed, a signal) ends the process at once with status 1, as an
// end the person did not ask for.
//
// Plain C++ on the user-interface loop; the views render it and forward
// input. Every controller the model follows must outlive it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/services/startup/startup_controller.h"
#include "app/ui/core/services.h"
#include "app/ui/core/lifetime.h"
#include "platform/async/future.h"
#include "platform/async/listener_list.h"
#include "platform/log/duration.h"

namespace qm::l10n {
class AppLocale;
class LocaleOverride;
}

namespace qm::ui {

class GuidedTour;

enum class RootView { startupError, welcome, progress, restoreSummary, application };

// The application's life-cycle states as the desktop reports them.
enum class AppLifecycle { resumed, inactive, hidden, paused, detached };

// Puts each provider into the registry under its type, by its kind.
void installProviders(Services& services, const std::vector<app::StartupProvider>& providers);

class AppRootModel {
 public:
  static constexpr Duration kExitWait = Duration::seconds(40);
  // The status of an end the person did not ask for: the app could not
  // start again.
  static constexpr int kNotStartedStatus = 1;

  struct Hooks {
    // Sizes the main window once per run (later calls do nothing).
    std::function<Future<void>()> configureMainWindow;
    // Ends the process at once with the status.
    std::function<void(int)> exitProcess;
    // Lets the process exit after an exit request (status 0).
    std::function<void()> allowExit;
    // The shutdown an exit request runs; the controller's when none.
    std::function<Future<void>()> shutdown;
    // Makes the controller of a new start once the failed one was shut down
    // (the error screen's Restart), which the model then follows; it must
    // outlive the model. None: Restart ends the process with status 0.
    std::function<Future<app::StartupController*>()> startAgain;
  };

  AppRootModel(app::StartupController& controller, Hooks hooks, l10n::LocaleOverride* locale = nullptr);
  ~AppRootModel();
  AppRootModel(const AppRootModel&) = delete;
  AppRootModel& operator=(const AppRootModel&) = delete;

  // The application's language, whose words and formats the first-run
  // screens show (none: English). Must outlive the model. When the choice
  // (`locale` above) changes, the model resolves the language in use from it
  // before it rebuilds, as a toolkit's locale resolution would.
  void setAppLocale(l10n::AppLocale* appLocale) { appLocale_ = appLocale; }
  const l10n::AppLocale* appLocale() const { return appLocale_; }
  // The same, for the language settings, which change it.
  l10n::AppLocale* languageChoice() const { return appLocale_; }
  // The tour a new vault starts; the process's when not set. Must outlive
  // the model.
  void setTour(GuidedTour* tour) { tour_ = tour; }
  // Whether the active identity's phrase was marked written down (the
  // phrase-saved store); false when it cannot be told.
  bool phraseWrittenDown();

  // Listens to the controller and the locale, then starts the
  // initialization without waiting for it. Call once.
  void start();

  // ---- what the window shows ----
  RootView view() const;
  const std::optional<std::string>& errorText() const { return errorText_; }
  // What the error screen says, in the language shown now: the failed
  // start's sentence for a person (l10n::startupErrorText), or once a
  // Restart could not start again, that the app should be closed and opened
  // again; none while nothing failed.
  std::optional<std::string> errorShown() const;
  // The failure's own text, which the error screen shows only behind its
  // Details; none while nothing failed.
  const std::optional<std::string>& errorDetails() const { return errorText_; }
  // Whether a Restart found that the app cannot start again in this window
  // (see the top): the error screen offers only to close it.
  bool cannotStartAgain() const { return cannotStartAgain_; }
  const std::optional<std::vector<app::StartupProvider>>& providers() const { return providers_; }
  // The restore report the summary shows: the last staged restore's, only
  // when the answer carried a backup file.
  std::optional<app::RestoreReport> summaryReport() const;
  app::StartupController& controller() { return *controller_; }
  // The registry the application's screens read the providers from: filled
  // once the providers are held, emptied (created services disposed of)
  // with the model.
  Services& services() { return services_; }
  // How often the window was rebuilt (each change of what it shows or of
  // the language).
  std::uint64_t rebuilds() const { return rebuilds_; }

  // ---- input ----
  // The error screen's button: the start again (see the top), or the end of
  // the process with status 0 without startAgain. Does nothing while no
  // start failed, while one is being started again and once the app cannot
  // start again; a new start that cannot be made is the error the screen
  // shows.
  Future<void> restartApp();
  // Whether a Restart is under way (the controller being shut down or made).
  bool restarting() const { return restarting_; }
  // The restore summary's done action.
  void summaryDone();
  // The desktop asked to quit: one shared shutdown, at most 40 seconds,
  // then the process may exit. Completes with the exit status, 0. Once the
  // app cannot start again, the process ends at once with
  // kNotStartedStatus instead (its shutdown is the one that did not end).
  Future<int> requestExit();
  void lifecycleChanged(AppLifecycle state);

  // Runs after every rebuild, until removed.
  std::uint64_t addListener(std::function<void()> listener);
  void removeListener(std::uint64_t id);

 private:
  Future<void> startInitialization();
  Future<void> onControllerChanged();
  // Listens to the controller followed now.
  void listenToController();
  // Shows `failure` on the error screen.
  void failed(std::exception_ptr failure);
  Future<void> resumed();
  void rebuild();
  // The new vault's tour, once, when the application shows after one.
  void startNewVaultTour();

  app::StartupController* controller_;
  Hooks hooks_;
  l10n::LocaleOverride* locale_;
  l10n::AppLocale* appLocale_ = nullptr;
  Services services_;
  Lifetime life_;
  std::optional<std::vector<app::StartupProvider>> providers_;
  std::optional<std::string> errorText_;
  std::exception_ptr failure_;
  bool awaitingFirstRun_ = false;
  bool summaryDismissed_ = false;
  bool restarting_ = false;
  bool cannotStartAgain_ = false;
  GuidedTour* tour_ = nullptr;
  bool tourStarted_ = false;
  std::uint64_t rebuilds_ = 0;
  std::optional<std::uint64_t> controllerListener_;
  std::optional<std::uint64_t> localeListener_;
  ListenerList listeners_;
};

}  // namespace qm::ui
