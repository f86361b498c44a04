// The root model over a real start-up controller on the virtual loop (the
// start-up rig of the controller's tests): its edge cases as one table, and
// the slow-frame line on a fake frame feed.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/error_text.h"
#include "app/services/startup/startup_test_support.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/startup/header_history_policy.h"
#include "app/services/startup/quiet_coordinator.h"
#include "app/services/wallet_balance_provider.h"
#include "app/ui/root/app_root_model.h"
#include "app/ui/root/frame_timing.h"
#include "app/ui/widgets/model/guided_tour.h"
#include "platform/host/secure_storage.h"

namespace qm::ui {
namespace {

using app::testing::StartupRig;

// Turns a view into a short word so that a case can compare a whole run of views as one list of
// strings, and a failed comparison prints readably. The switch has no default, so a compiler that
// checks switches can point out a view added later; the "?" answers a value outside the
// enumeration.
const char* viewName(RootView view) {
  switch (view) {
    case RootView::startupError: return "error";
    case RootView::welcome: return "welcome";
    case RootView::progress: return "progress";
    case RootView::restoreSummary: return "summary";
    case RootView::application: return "application";
  }
  return "?";
}

// A coordinator whose stop never ends: the shutdown outlasts the 40 seconds.
class HangingCoordinator final : public app::testing::QuietCoordinator {
 public:
  // The call list is shared with the rig, so a case reads through `rig.calls` what this object
  // recorded, in the order the calls came.
  explicit HangingCoordinator(app::testing::Calls calls) : calls_(std::move(calls)) {}
  // Recorded before the wait begins, so a case can see that the shutdown has reached this point
  // while the future is still open. Suspend and resume are recorded too, but complete at once.
  Future<void> stop() override {
    calls_->push_back("stop");
    return never_.future();
  }
  Future<void> suspend() override {
    calls_->push_back("suspend");
    return makeReadyFuture();
  }
  Future<void> resume() override {
    calls_->push_back("resume");
    return makeReadyFuture();
  }
  // Public because the rig's destructor completes it from outside; until then a caller waiting on
  // `stop()` stays waiting.
  Completer<void> never_;

 private:
  app::testing::Calls calls_;
};

// One start of the root model with its hooks replaced by recorders. The order is fixed: construct,
// set what the case needs, `start()`, then drive. `model` is null until `start()` has made it, and
// settings read by `start()` have no effect on it afterwards.
struct RootRig {
  RootRig() {
    rig.fakeWorker = true;
    rig.storeNodeConfig();
  }
  // The body runs before the members are destroyed, so the stop is released before `rig` goes.
  // `hanging` is null when no hanging coordinator was made, and the second test keeps the
  // completer from being completed twice.
  ~RootRig() {
    // The rig's own shutdown at the end must not wait on a stop that hangs.
    if (hanging && !hanging->never_.isCompleted()) hanging->never_.complete();
  }
  // Call it before `start()`, since it replaces the factory that start-up takes its coordinator
  // from. `hanging` is filled when that factory runs, not here, and is kept so that the destructor
  // can reach the completer.
  void hangTheStop() {
    auto calls = rig.calls;
    rig.later.coordinator = [this, calls](app::IdentityAccountManager&, auto) {
      hanging = std::make_shared<HangingCoordinator>(calls);
      return hanging;
    };
  }
  // The controller has to exist before the model, which takes it by reference. The listener goes
  // on before `model->start()`, so a change of view during the start is recorded as well.
  void start() {
    rig.make();
    AppRootModel::Hooks hooks;
    // Notes which view was current when the window was sized. It reads `model` when it runs, so it
    // relies on being called after the model has been assigned.
    hooks.configureMainWindow = [this] {
      sized.push_back(viewName(model->view()));
      return makeReadyFuture();
    };
    // Records the status where the program would end, so the test goes on running and can check
    // what happened around the exit.
    hooks.exitProcess = [this](int status) { exits.push_back(status); };
    hooks.allowExit = [this] { ++allowed; };
    // Read once, here. Without the flag `startAgain` stays unset, and the error view's Restart
    // ends the process instead.
    if (restartable) {
      // As the program does: the failed start's controller is kept aside and
      // a new one made over the same folders and keychain.
      hooks.startAgain = [this]() -> Future<app::StartupController*> {
        ++startsAgain;
        // Moved out before `rig.make()` fills `rig.controller` again, so the failed controller
        // stays alive while the model, which was built on it, changes over to the new one.
        retired.push_back(std::move(rig.controller));
        rig.make();
        co_return rig.controller.get();
      };
    }
    model = std::make_unique<AppRootModel>(*rig.controller, hooks, &locale);
    model->setTour(&tour);
    model->addListener([this] {
      const std::string name = viewName(model->view());
      // The listener also hears changes that keep the view, such as a rebuild for a new language.
      // Dropping a repeat of the last name leaves the list with changes of view alone: progress,
      // welcome, welcome, progress is kept as progress, welcome, progress.
      if (views.empty() || views.back() != name) views.push_back(name);
    });
    // The view the model begins with is written by hand, as nothing has announced it. This is why
    // the expected lists begin with "progress".
    views.push_back(viewName(model->view()));
    model->start();
  }
  void settle() { rig.wait([this] { return model->view() != RootView::progress || settled(); }); }
  bool settled() { return rig.controller->providers().has_value() || model->errorText().has_value(); }

  StartupRig rig;
  // Declared ahead of `model`, which gets its address, and so destroyed after it; the same holds
  // for `rig`.
  l10n::LocaleOverride locale;
  std::unique_ptr<AppRootModel> model;
  std::shared_ptr<HangingCoordinator> hanging;
  // The views in order, without immediate repeats. A view that comes back after another one is
  // listed again.
  std::vector<std::string> views;
  std::vector<std::string> sized;
  std::vector<int> exits;
  // How often the model allowed the window to exit; ends that go through `exitProcess` are counted
  // in `exits` instead.
  int allowed = 0;
  GuidedTour tour;
  // The error screen's Restart starts again (the program's way), and how
  // often it made a new start.
  bool restartable = false;
  int startsAgain = 0;
  std::vector<std::unique_ptr<app::StartupController>> retired;
};

TEST(AppRootModel, EdgeCases) {
  struct Case {
    std::string name;
    // Runs before `start()`, when there is no model yet, so it may set up the rig but not touch
    // `model`. `drive` runs after `start()` and gets the name for its messages.
    std::function<void(RootRig&)> arrange;
    std::function<void(RootRig&, const std::string&)> drive;
  };
  const Case cases[] = {
      {"a first run restored from a phrase: progress, welcome, progress, summary, application",
       [](RootRig& r) {
         // Stands in for the person's choice on the welcome view. Cases that leave it unset and
         // store no identity stay on the welcome until `drive` calls `chooseFirstRun` itself.
         r.rig.answer = [](app::StartupController& c) {
           app::FirstRunChoice choice;
           choice.phrase = crypto::SecretBytes(crypto::textBytes(app::testing::kStartupPhrase));
           c.chooseFirstRun(choice);
         };
       },
       [](RootRig& r, const std::string& name) {
         r.rig.wait([&r] { return r.model->view() == RootView::restoreSummary; });
         EXPECT_FALSE(r.model->summaryReport().has_value()) << name << ": no backup, no report";
         EXPECT_EQ(r.tour.current(), std::nullopt) << name << ": a restore starts no tour";
         r.model->summaryDone();
         // Compared straight after `summaryDone()` with no turn of the loop between, so the step
         // from summary to application has to happen within that call.
         EXPECT_EQ(r.views, (std::vector<std::string>{"progress", "welcome", "progress", "summary", "application"}))
             << name;
         EXPECT_EQ(r.sized.front(), "progress") << name << ": sized before the welcome shows";
       }},
      {"a new identity: no summary",
       [](RootRig& r) {
         r.rig.answer = [](app::StartupController& c) { c.chooseFirstRun(app::FirstRunChoice::newIdentity()); };
       },
       [](RootRig& r, const std::string& name) {
         r.rig.wait([&r] { return r.model->view() == RootView::application; });
         EXPECT_EQ(r.views, (std::vector<std::string>{"progress", "welcome", "progress", "application"})) << name;
         // The new vault's tour: a wallet first, then its phrase, never
         // marked written down yet, then the backup.
         EXPECT_EQ(r.tour.stage(), TourStage::wallet) << name;
         EXPECT_EQ(r.tour.current(), TourMark::createWallet) << name;
         EXPECT_FALSE(r.model->phraseWrittenDown()) << name;
         // Passing the wallet's mark moves the tour on a stage, from wallet to identity, and its
         // current mark from creating a wallet to exporting the phrase.
         r.tour.passed(TourMark::createWallet);
         EXPECT_EQ(r.tour.stage(), TourStage::identity) << name;
         EXPECT_EQ(r.tour.current(), TourMark::exportPhrase) << name;
         // The mark is checked again after the rebuild because a tour started afresh would be back
         // at `createWallet`.
         const std::uint64_t rebuilt = r.model->rebuilds();
         r.locale.set(l10n::Locale{"ar", "", ""});
         EXPECT_GT(r.model->rebuilds(), rebuilt) << name;
         EXPECT_EQ(r.tour.current(), TourMark::exportPhrase) << name << ": a rebuild starts it no second time";
         // The screens read the providers from the registry, by type.
         EXPECT_EQ(r.model->services().read<app::BitcoinWalletService>(), r.rig.controller->walletService()) << name;
         EXPECT_NE(r.model->services().read<app::HeaderHistoryPolicy>(), nullptr) << name;
         EXPECT_NE(r.model->services().read<app::WalletBalanceProvider>(), nullptr) << name << ": made on first read";
       }},
      {"start-up fails: the error view in the catalogue's words, the text behind; its button exits with status 0",
       [](RootRig& r) {
         // A stored identity makes this a returning start, so it does not stop at the welcome
         // before it reaches the failing directory.
         r.rig.storeIdentity();
         r.rig.later.directory = [](auto) -> std::shared_ptr<app::DirectoryService> {
           throw StateError("directory unavailable");
         };
       },
       [](RootRig& r, const std::string& name) {
         r.rig.wait([&r] { return r.model->errorText().has_value(); });
         EXPECT_EQ(r.model->view(), RootView::startupError) << name;
         EXPECT_EQ(*r.model->errorText(), "Bad state: directory unavailable") << name;
         EXPECT_EQ(r.model->errorDetails(), r.model->errorText()) << name;
         // A StateError carries no error code the catalogue has a sentence for, so the general one
         // is shown while the raw text stays in the details.
         EXPECT_EQ(r.model->errorShown(), l10n::AppLocalizations(*l10n::catalogueNamed("en")).startupErrorUnknown())
             << name << ": a failure without a sentence of its own says what to do";
         bool printed = false;
         for (const std::string& line : r.rig.console.lines()) {
           printed = printed || line == "ERROR during initialization: Bad state: directory unavailable";
         }
         EXPECT_TRUE(printed) << name;
         (void)r.model->restartApp();
         // Checked without running the loop: with no `startAgain` hook the exit happens inside
         // `restartApp()`. Status 0 marks an end the person asked for.
         EXPECT_EQ(r.exits, std::vector<int>{0}) << name << ": no way to start again, so the process ends";
       }},
      {"a locked keychain, then unlocked: Restart starts again in the same window and reaches the application",
       [](RootRig& r) {
         r.rig.storeIdentity();
         // The rig holds this error across restarts, so each new start meets it until the case
         // sets it back to null.
         r.rig.keychainError =
             std::make_exception_ptr(host::SecureStorageLocked("Failed to read the identities: the keychain is locked"));
         r.restartable = true;
       },
       [](RootRig& r, const std::string& name) {
         r.rig.wait([&r] { return r.model->errorText().has_value(); });
         EXPECT_EQ(r.model->view(), RootView::startupError) << name;
         const l10n::Catalogue english = *l10n::catalogueNamed("en");
         EXPECT_EQ(r.model->errorShown(), l10n::codeText(english, app::ErrorCode::keychainLocked)) << name;
         // The person unlocks the keyring, then presses Restart.
         r.rig.keychainError = nullptr;
         Future<void> restarting = r.model->restartApp();
         (void)r.model->restartApp();  // a second press while it runs starts nothing more
         // Two waits are needed: the restart's future completes when the new start has been set
         // going, which need not mean that the application is showing yet.
         r.rig.wait([&] { return restarting.isCompleted(); });
         ASSERT_TRUE(r.exits.empty()) << name << ": the program did not end";
         r.rig.wait([&r] { return r.model->view() == RootView::application; });
         EXPECT_EQ(r.startsAgain, 1) << name;
         EXPECT_FALSE(r.model->restarting()) << name;
         // Addresses are compared: the model must have let go of the failed controller and point
         // at the one made by the hook.
         EXPECT_EQ(&r.model->controller(), r.rig.controller.get()) << name << ": the new start's controller";
         EXPECT_EQ(r.views, (std::vector<std::string>{"progress", "error", "progress", "application"})) << name;
         EXPECT_EQ(r.model->services().read<app::BitcoinWalletService>(), r.rig.controller->walletService()) << name;
       }},
      {"Restart whose failed start outlasts the 40 seconds of its shutdown: no new start, the window says why, "
       "and a way out ends with status 1",
       [](RootRig& r) {
         r.rig.storeIdentity();
         // The coordinator has to be made before the directory throws, or the failed start would
         // have no stop to hang on and the wait for a recorded call below would not be met.
         r.hangTheStop();
         r.rig.later.directory = [](auto) -> std::shared_ptr<app::DirectoryService> {
           throw StateError("directory unavailable");
         };
         r.restartable = true;
       },
       [](RootRig& r, const std::string& name) {
         r.rig.wait([&r] { return r.model->errorText().has_value(); });
         Future<void> restarting = r.model->restartApp();
         // The clock is moved once the stop has been recorded, so the shutdown is known to be
         // hanging. With the wait of 40 seconds, the restart is still open at 39,999 ms and gives
         // up at 40,000 ms.
         r.rig.wait([&r] { return !r.rig.calls->empty(); });
         r.rig.loop->advance(AppRootModel::kExitWait - Duration::milliseconds(1));
         EXPECT_FALSE(restarting.isCompleted()) << name << ": still waiting on the shutdown";
         r.rig.loop->advance(Duration::milliseconds(1));
         r.rig.wait([&] { return restarting.isCompleted(); });
         EXPECT_TRUE(r.exits.empty()) << name << ": the window stays until the person closes it";
         EXPECT_EQ(r.startsAgain, 0) << name << ": the old shutdown would close what a new start opened";
         EXPECT_EQ(r.model->view(), RootView::startupError) << name;
         EXPECT_TRUE(r.model->cannotStartAgain()) << name;
         EXPECT_FALSE(r.model->restarting()) << name;
         const l10n::Catalogue english = *l10n::catalogueNamed("en");
         EXPECT_EQ(r.model->errorShown(), l10n::AppLocalizations(english).startupErrorNotStopped()) << name;
         bool said = false;
         for (const std::string& line : r.rig.console.lines()) {
           // `find` equal to 0 means the line begins with this text; what follows it is left open.
           said = said || line.find("[Root] The failed start did not shut down in time") == 0;
         }
         EXPECT_TRUE(said) << name << ": the log says why";
         Future<void> again = r.model->restartApp();
         // Complete on return, so a further press neither waits another 40 seconds nor tries the
         // shutdown again.
         EXPECT_TRUE(again.isCompleted()) << name;
         EXPECT_EQ(r.startsAgain, 0) << name << ": Restart makes no start any more";
         // The window closed, or its Close: an end the person did not ask
         // for, at once.
         Future<int> leaving = r.model->requestExit();
         // Unlike a quit from the running application, this one does not wait for the hanging
         // stop. It ends through `exitProcess` with the non-zero status, which is why `allowed`
         // stays at 0.
         ASSERT_TRUE(leaving.isCompleted()) << name;
         EXPECT_EQ(r.rig.loop->runUntilComplete(leaving), AppRootModel::kNotStartedStatus) << name;
         EXPECT_EQ(r.exits, std::vector<int>{AppRootModel::kNotStartedStatus}) << name;
         EXPECT_NE(AppRootModel::kNotStartedStatus, 0) << name;
         EXPECT_EQ(r.allowed, 0) << name;
       }},
      {"a sealed file that cannot be read: the catalogue's words, the store's own text only in the details",
       [](RootRig& r) {
         r.rig.storeIdentity();
         r.rig.keychainError = std::make_exception_ptr(host::SecureStorageException(
             "Cannot open the sealed store /home/ana/.local/share/quillmoor/secure_storage.sealed",
             "FileSystemException: Cannot open /home/ana/.local/share/quillmoor/secure_storage.sealed (caused by: "
             "Permission denied)"));
       },
       [](RootRig& r, const std::string& name) {
         r.rig.wait([&r] { return r.model->errorText().has_value(); });
         EXPECT_EQ(r.model->view(), RootView::startupError) << name;
         const l10n::Catalogue english = *l10n::catalogueNamed("en");
         EXPECT_EQ(r.model->errorShown(), l10n::codeText(english, app::ErrorCode::keychainUnreadable)) << name;
         ASSERT_TRUE(r.model->errorDetails().has_value()) << name;
         // The message and its cause are looked for separately, so the details must keep both:
         // what could not be opened, and why.
         EXPECT_NE(r.model->errorDetails()->find("Cannot open the sealed store /home/ana/.local/share/quillmoor/"),
                   std::string::npos)
             << name << ": " << *r.model->errorDetails();
         EXPECT_NE(r.model->errorDetails()->find("Permission denied"), std::string::npos) << name;
         bool logged = false;
         for (const std::string& line : r.rig.console.lines()) {
           logged = logged || (line.find("ERROR during initialization: ") == 0 &&
                               line.find("Cannot open the sealed store") != std::string::npos);
         }
         EXPECT_TRUE(logged) << name << ": the log keeps the store's own text";
       }},
      {"a start that fails again shows its error again, and a third try can still be made",
       [](RootRig& r) {
         // No identity is stored here, so once the keychain can be read the start finds a first
         // run and goes to the welcome, not straight to the application.
         r.rig.keychainError =
             std::make_exception_ptr(host::SecureStorageLocked("Failed to read the identities: the keychain is locked"));
         r.restartable = true;
       },
       [](RootRig& r, const std::string& name) {
         r.rig.wait([&r] { return r.model->errorText().has_value(); });
         // Still locked.
         Future<void> again = r.model->restartApp();
         r.rig.wait([&] { return again.isCompleted(); });
         ASSERT_TRUE(r.exits.empty()) << name;
         r.rig.wait([&] { return r.model->errorText().has_value(); });
         EXPECT_EQ(r.model->view(), RootView::startupError) << name;
         r.rig.keychainError = nullptr;
         (void)r.model->restartApp();
         r.rig.wait([&r] { return r.model->view() == RootView::welcome; });
         EXPECT_EQ(r.startsAgain, 2) << name;
         // "error" is listed twice because "progress" comes between: the second failure has to
         // leave the error view and return to it, not just stay there.
         EXPECT_EQ(r.views, (std::vector<std::string>{"progress", "error", "progress", "error", "progress", "welcome"}))
             << name;
         r.rig.controller->chooseFirstRun(app::FirstRunChoice::newIdentity());
         r.rig.wait([&r] { return r.model->view() == RootView::application; });
       }},
      {"start-up meets a locked keychain: the error view says so in the catalogue's words",
       [](RootRig& r) {
         r.rig.storeIdentity();
         r.rig.later.directory = [](auto) -> std::shared_ptr<app::DirectoryService> {
           // The same kind of error as a locked keychain, thrown from the directory's factory this
           // time. The sentence must follow from the error's type, not from the place where it was
           // raised.
           throw host::SecureStorageLocked("reading the identity");
         };
       },
       [](RootRig& r, const std::string& name) {
         r.rig.wait([&r] { return r.model->errorText().has_value(); });
         EXPECT_EQ(r.model->view(), RootView::startupError) << name;
         const l10n::Catalogue english = *l10n::catalogueNamed("en");
         EXPECT_EQ(r.model->errorShown(), l10n::codeText(english, app::ErrorCode::keychainLocked)) << name;
         EXPECT_NE(r.model->errorShown(), r.model->errorText()) << name << ": not the raw text";
       }},
      {"two quit requests: one shutdown, both answered at 40 seconds",
       [](RootRig& r) {
         r.rig.storeIdentity();
         r.hangTheStop();
       },
       [](RootRig& r, const std::string& name) {
         r.rig.wait([&r] { return r.model->view() == RootView::application; });
         Future<int> first = r.model->requestExit();
         Future<int> second = r.model->requestExit();
         r.rig.wait([&r] { return !r.rig.calls->empty(); });
         // One millisecond short of the limit the first request is still open; the next
         // millisecond must complete both, though the second was made later.
         r.rig.loop->advance(AppRootModel::kExitWait - Duration::milliseconds(1));
         EXPECT_FALSE(first.isCompleted()) << name;
         r.rig.loop->advance(Duration::milliseconds(1));
         ASSERT_TRUE(first.isCompleted() && second.isCompleted()) << name;
         EXPECT_EQ(r.rig.loop->runUntilComplete(first), 0) << name;
         // Both requests are answered with leave to exit, while the single "stop" shows that they
         // shared one shutdown.
         EXPECT_EQ(r.allowed, 2) << name;
         EXPECT_EQ(*r.rig.calls, std::vector<std::string>{"stop"}) << name << ": one shutdown";
       }},
      {"the language changes while the welcome shows: it is rebuilt",
       [](RootRig&) {},
       [](RootRig& r, const std::string& name) {
         r.rig.wait([&r] { return r.model->view() == RootView::welcome; });
         const std::uint64_t before = r.model->rebuilds();
         r.locale.set(l10n::Locale{"ar", "", ""});
         // Exactly one rebuild for one change of language, made within `set()`, as the loop is not
         // run between.
         EXPECT_EQ(r.model->rebuilds(), before + 1) << name;
         EXPECT_EQ(r.model->view(), RootView::welcome) << name;
         r.rig.controller->chooseFirstRun(app::FirstRunChoice::newIdentity());
         r.rig.wait([&r] { return r.model->view() == RootView::application; });
       }},
      {"paused and resumed reach the peer-to-peer side and the wallet",
       [](RootRig& r) {
         r.rig.storeIdentity();
         // Used here for its call list rather than for the hang: this coordinator records suspend
         // and resume. Its stop is released by the rig's destructor.
         r.hangTheStop();
       },
       [](RootRig& r, const std::string& name) {
         r.rig.wait([&r] { return r.model->view() == RootView::application; });
         // Clears what start-up printed, so the whole console can be compared with the lifecycle
         // lines.
         r.rig.console.clear();
         r.model->lifecycleChanged(AppLifecycle::paused);
         // Sits between the other two to show that `inactive` does nothing here: three changes
         // give two lines and two calls.
         r.model->lifecycleChanged(AppLifecycle::inactive);
         r.model->lifecycleChanged(AppLifecycle::resumed);
         r.rig.loop->runUntilIdle();
         EXPECT_EQ(r.rig.console.lines(), (std::vector<std::string>{"[Lifecycle] App paused - suspending P2P",
                                                                    "[Lifecycle] App resumed - resuming P2P"}))
             << name;
         EXPECT_EQ(*r.rig.calls, (std::vector<std::string>{"suspend", "resume"})) << name;
       }},
  };
  int ran = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig for each case, so no keychain error, recorded call or language carries over. An
    // ASSERT that fails inside `drive` leaves that function alone, and the loop goes on to the
    // next case.
    RootRig r;
    c.arrange(r);
    r.start();
    c.drive(r, c.name);
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(std::size(cases)));
}

// Every failure that ends a start, injected where it happens: the error
// screen says it in the catalogue's words, never in the failure's own text
// (which its details keep).
TEST(AppRootModel, EveryFailureThatEndsAStartIsSaidInTheCataloguesWords) {
  const l10n::Catalogue english = *l10n::catalogueNamed("en");
  const std::vector<app::testing::StartupFailure> failures = app::testing::startupFailures();
  int ran = 0;
  for (const app::testing::StartupFailure& c : failures) {
    SCOPED_TRACE(c.name);
    RootRig r;
    // Injected before `start()`, so the failure is in place when start-up reaches it.
    c.inject(r.rig);
    r.start();
    r.rig.wait([&r] { return r.model->errorText().has_value(); });
    ASSERT_EQ(r.model->view(), RootView::startupError) << c.name;
    // A missing sentence becomes an empty string, so it fails the next check instead of reading an
    // empty optional.
    const std::string shown = r.model->errorShown().value_or("");
    EXPECT_FALSE(shown.empty()) << c.name;
    EXPECT_NE(shown, *r.model->errorText()) << c.name;
    // Marks of raw failure text: type names, the StateError prefix, a chained cause, and the slash
    // of a path. "Bad state: directory unavailable" would be caught by the second.
    for (const char* technical : {"Exception", "Bad state", "caused by", "/"}) {
      EXPECT_EQ(shown.find(technical), std::string::npos) << c.name << " says " << technical << ": " << shown;
    }
    EXPECT_EQ(r.model->errorDetails(), r.model->errorText()) << c.name;
    if (c.name == "the keychain") {
      EXPECT_EQ(shown, l10n::codeText(english, app::ErrorCode::keychainUnreadable)) << c.name;
    }
    ++ran;
  }
  EXPECT_EQ(ran, static_cast<int>(failures.size()));
}

class FakeFrameFeed final : public FrameTimingFeed {
 public:
  void setListener(std::function<void(const FrameTiming&)> listener) override { listener_ = std::move(listener); }
  // Calls the listener directly, so a log line is there when it returns; a listener must have been
  // set first, as calling an empty `std::function` throws. Build gets a quarter of the total,
  // rounded down, and raster the rest, with no gap between them.
  void frame(std::int64_t totalMicros) {
    listener_(FrameTiming{.vsyncStart = 1000,
                          .buildStart = 1000,
                          .buildFinish = 1000 + totalMicros / 4,
                          .rasterStart = 1000 + totalMicros / 4,
                          .rasterFinish = 1000 + totalMicros});
  }

 private:
  std::function<void(const FrameTiming&)> listener_;
};

TEST(SlowFrames, TwoHundredFiftyMillisecondsIsLoggedAndJustUnderIsNot) {
  // Made before the first frame, so that it catches whatever that frame would log.
  LogCapture logs;
  FakeFrameFeed feed;
  logSlowFrames(feed);
  feed.frame(249999);
  EXPECT_TRUE(logs.records().empty());
  feed.frame(250000);
  // An ASSERT, because the lines below index the first record. A count of one also shows that the
  // frame of 249,999 microseconds left nothing behind.
  ASSERT_EQ(logs.records().size(), 1u);
  EXPECT_EQ(logs.records()[0].loggerName, "Frames");
  EXPECT_EQ(logs.records()[0].level, Level::INFO);
  // The parts are cut to whole milliseconds: 250,000 / 4 gives a build of 62,500 microseconds,
  // shown as 62, and a raster of 187,500, shown as 187. They add up to 249, not 250, since each is
  // cut on its own.
  EXPECT_EQ(logs.records()[0].message, "slow frame: total 250ms, build 62ms, raster 187ms");
}

}  // namespace
}  // namespace qm::ui
