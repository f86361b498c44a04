// The root's views on Qt's offscreen platform over a real controller on the
// user-interface loop: the start-up screen follows the controller's step in
// the welcome theme; a first run shows the welcome flow in the welcome
// theme, a new identity is chosen with clicks (the terms first), and the
// window reaches the application; on a second start the application follows
// the theme manager the controller made over the saved choice, and the lock
// gate hides it while the providers' lock service is locked.

#include <gtest/gtest.h>

#include <vector>

#include <QtGui/QAction>
#include <QtGui/QKeySequence>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include "app/l10n/app_locale.h"
#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/locale.h"
#include "app/l10n/texts/status_text.h"
#include "app/services/app_lock_service.h"
#include "app/services/update_check.h"
#include "app/services/update_check_service.h"
#include "app/services/startup/startup_test_support.h"
#include "app/services/wallet_row_test_support.h"
#include "app/ui/core/address_opener.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/motion_policy.h"
#include "app/ui/kit/main_window.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/root/app_root_model.h"
#include "app/ui/root/desktop_window.h"
#include "app/ui/root/root_test_support.h"
#include "app/ui/root/root_views.h"
#include "app/ui/root/theme_manager_service.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/motion.h"
#include "app/ui/style/theme_follower.h"
#include "app/ui/testing/ui_test_environment.h"
#include "app/ui/testing/wait_until.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/welcome_theme.h"
#include "app/ui/widgets/app_lock_gate.h"
#include "app/ui/widgets/model/lock_screen_model.h"
#include "app/ui/widgets/startup_screen.h"
#include "app/l10n/error_text.h"
#include "platform/host/secure_storage.h"

namespace qm::ui {
namespace {

// Drives a single controller from its first step to the application inside one window, so the
// theme can be checked both while the welcome theme is lent to the window and after it is given
// back.
TEST(RootViews, TheWelcomeAnsweredOnAFirstRunReachesTheApplication) {
  app::testing::StartupRig rig(&testing::uiLoop());
  // Takes a condition and waits for it with the same `waitUntil` as the test body. `EXPECT_TRUE`
  // records a wait longer than 60 seconds as a failure without leaving the test, so the shutdown
  // at the end still gets its turn.
  rig.waitWith = [](const std::function<bool()>& done) {
    EXPECT_TRUE(testing::waitUntil(done, std::chrono::seconds(60)));
  };
  rig.storeNodeConfig();
  rig.make();
  // Takes the controller that `make()` has just put in the rig, so it cannot be built earlier.
  // Being declared after `rig`, the model is destroyed before it.
  AppRootModel model(*rig.controller, AppRootModel::Hooks{});
  {
    // Made first and put into its window afterwards, as the program does.
    QWidget window;
    // With no parent the host is at first its own window. Adding it to the layout makes `window`
    // its parent, which moves the theme onto the outer window and hands over ownership: the raw
    // pointer is good until the end of this block.
    auto* host = new RootHost(model);
    (new QVBoxLayout(&window))->addWidget(host);
    window.resize(960, 600);
    window.show();
    // Read before `model.start()`: the host shows the start-up screen from its construction, not
    // from the first step on.
    auto* screen = dynamic_cast<StartupScreen*>(host->current());
    ASSERT_NE(screen, nullptr) << "the start-up screen while starting";
    // Compares the theme objects themselves, not their colours, so it relies on `welcomeTheme()`
    // handing out the same object at both calls.
    EXPECT_EQ(themeOf(&window), welcomeTheme()) << "the start-up screen in the welcome theme";
    const l10n::Catalogue english = *l10n::catalogueNamed("en");
    EXPECT_EQ(screen->stepLabel()->text().toStdString(), l10n::startupStepText(english, rig.controller->status()));
    // Each step the controller reaches while the screen shows is its line.
    int stepsShown = 0;
    // Added after the host has built its screen. The label must already hold the new step when
    // this runs, so the screen has to hear of a step before this listener does.
    const std::uint64_t steps = rig.controller->addStatusListener([&] {
      // Asked again at each call, since a rebuild replaces the host's view and `screen` may be
      // gone by then. The cast gives null once another view shows, and that step is not counted.
      auto* shown = dynamic_cast<StartupScreen*>(host->current());
      if (shown == nullptr) return;
      ++stepsShown;
      EXPECT_EQ(shown->stepLabel()->text().toStdString(), l10n::startupStepText(english, rig.controller->status()));
    });
    // Started after the listener is in place, so that the first step is not missed.
    model.start();
    ASSERT_TRUE(testing::waitUntil([host] { return host->current()->objectName() == "welcome"; },
                                   std::chrono::seconds(30)));
    // The listener refers to locals of this block, while the controller lives on to the shutdown
    // below it. Left in place, it would be called during the shutdown with those locals gone.
    rig.controller->removeStatusListener(steps);
    // Without this the text check in the listener could pass by not having run at all.
    EXPECT_GT(stepsShown, 0);
    EXPECT_EQ(themeOf(host->current()), welcomeTheme());
    // The theme a window carries and the palette it paints with are checked apart, since one could
    // be set without the other.
    EXPECT_EQ(window.palette().color(QPalette::Window), paletteFor(*welcomeTheme()).color(QPalette::Window));
    auto* create = host->current()->findChild<QPushButton*>("welcomeCreate");
    ASSERT_NE(create, nullptr);
    EXPECT_EQ(create->text(), "Create a new vault");
    // The terms have not been accepted yet, so a new vault cannot be started.
    EXPECT_FALSE(create->isEnabled());
    auto* terms = host->current()->findChild<QCheckBox*>("welcome-terms");
    ASSERT_NE(terms, nullptr);
    terms->click();
    // Looked up again after the click, so that the test holds whether the welcome flow keeps its
    // button or builds a new one.
    create = host->current()->findChild<QPushButton*>("welcomeCreate");
    ASSERT_NE(create, nullptr);
    ASSERT_TRUE(create->isEnabled());
    create->click();
    ASSERT_TRUE(testing::waitUntil([host] { return host->current()->objectName() == "application"; },
                                   std::chrono::seconds(60)));
    EXPECT_TRUE(rig.controller->providers().has_value());
    // The question is asked of the current view but answered for the window it is in: the same
    // call gave the welcome theme before the vault was created.
    EXPECT_EQ(themeOf(host->current()), applicationTheme()) << "the welcome theme is given back";
  }
  // Run after the block has destroyed the window and its views, so that no screen is left reading
  // the services while they shut down.
  rig.run(rig.controller->shutdown());
}

// A first run over a wallet database whose wallets lost their keys (the
// keychain's collection deleted while the wallets stayed): the welcome says
// so and its first button is the restore, which opens the phrase step; a new
// vault can still be made.
TEST(RootViews, TheWelcomeOverWalletsWhoseKeysAreGoneSaysSoAndLeadsToTheRestore) {
  app::testing::StartupRig rig(&testing::uiLoop());
  rig.waitWith = [](const std::function<bool()>& done) {
    EXPECT_TRUE(testing::waitUntil(done, std::chrono::seconds(60)));
  };
  rig.storeNodeConfig();
  // Writes the wallet's row straight into the database before the controller is made. No identity
  // or key is stored beside it, and that is what makes the first run find a wallet without keys.
  app::testing::putWalletRow(*rig.run(rig.databases->openWalletDB("regtest")), "w-after", "hd", "regtest",
                             DateTime::utc(2026, 3, 1, 12, 1));
  rig.make();
  AppRootModel model(*rig.controller, AppRootModel::Hooks{});
  {
    QWidget window;
    auto* host = new RootHost(model);
    (new QVBoxLayout(&window))->addWidget(host);
    window.resize(960, 760);
    window.show();
    model.start();
    ASSERT_TRUE(testing::waitUntil([host] { return host->current()->objectName() == "welcome"; },
                                   std::chrono::seconds(30)));
    auto* said = host->current()->findChild<QWidget*>("welcomeKeysGone");
    ASSERT_NE(said, nullptr) << "the welcome says what it found";
    auto* text = said->findChild<QLabel*>();
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->text().toStdString(),
              "A wallet is still stored on this device, but its keys are no longer in the device's secure storage. "
              "Restore your vault with its identity phrase and a backup to use it again.");
    auto* restore = host->current()->findChild<QPushButton*>("welcomeRestoreExisting");
    auto* create = host->current()->findChild<QPushButton*>("welcomeCreate");
    ASSERT_NE(restore, nullptr);
    ASSERT_NE(create, nullptr);
    // Both positions are read from the layout around the restore button. `indexOf` gives -1 for a
    // widget that is not in a layout, so a create button placed elsewhere would fail the
    // comparison.
    QLayout* column = restore->parentWidget()->layout();
    EXPECT_LT(column->indexOf(restore), column->indexOf(create)) << "the restore comes first";
    host->current()->findChild<QCheckBox*>("welcome-terms")->click();
    // Found anew after the terms were ticked, for the same reason as any button here: the tick may
    // have rebuilt the page and left `restore` pointing at a deleted one.
    host->current()->findChild<QPushButton*>("welcomeRestoreExisting")->click();
    ASSERT_TRUE(testing::waitUntil([host] { return host->current()->findChild<QWidget*>("phraseStep") != nullptr; }));

    // Back on the welcome, a new vault is still there to make.
    auto* back = host->current()->findChild<QWidget*>("phraseStep")->findChild<QToolButton*>();
    ASSERT_NE(back, nullptr);
    back->click();
    // Waits for both conditions, so that a moment in which the old step and the welcome are both
    // in the tree does not count as being back.
    ASSERT_TRUE(testing::waitUntil([host] {
      return host->current()->findChild<QPushButton*>("welcomeCreate") != nullptr &&
             host->current()->findChild<QWidget*>("phraseStep") == nullptr;
    }));
    create = host->current()->findChild<QPushButton*>("welcomeCreate");
    // The terms were ticked once, before the phrase step, and are not ticked again here: the
    // acceptance has to survive the way there and back.
    ASSERT_TRUE(create->isEnabled());
    create->click();
    ASSERT_TRUE(testing::waitUntil([host] { return host->current()->objectName() == "application"; },
                                   std::chrono::seconds(60)));
  }
  rig.run(rig.controller->shutdown());
}

// Ctrl+Q is the window's on every screen: on the welcome, where no menu bar
// is, and in the application, where the menu's Quit is the same action, it
// closes the window, which the program turns into its one exit request.
TEST(RootViews, CtrlQAsksForTheExitFromTheWelcomeAndFromTheApplication) {
  app::testing::StartupRig rig(&testing::uiLoop());
  rig.waitWith = [](const std::function<bool()>& done) {
    EXPECT_TRUE(testing::waitUntil(done, std::chrono::seconds(60)));
  };
  rig.storeNodeConfig();
  rig.make();
  AppRootModel model(*rig.controller, AppRootModel::Hooks{});
  {
    MainWindow window(SnackQueue::create());
    int exitRequests = 0;
    // Counts the requests in place of ending the process. It is declared after the window it works
    // on, so it is destroyed first.
    CloseToExit closing(window, [&exitRequests] { ++exitRequests; });
    auto* host = new RootHost(model);
    window.setRoot(host);
    window.resize(960, 600);
    window.show();
    // A shortcut of a window fires while that window is the active one, so the key press below
    // must wait for the activation.
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(testing::waitUntil([&] { return window.isActiveWindow(); }));
    model.start();
    ASSERT_TRUE(testing::waitUntil([host] { return host->current()->objectName() == "welcome"; },
                                   std::chrono::seconds(30)));
    EXPECT_TRUE(window.menuBar()->actions().isEmpty()) << "no menu on the welcome";
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    EXPECT_EQ(exitRequests, 1) << "Ctrl+Q on the welcome";
    EXPECT_TRUE(window.isVisible()) << "the window stays until the exit ends the process";

    auto* terms = host->current()->findChild<QCheckBox*>("welcome-terms");
    ASSERT_NE(terms, nullptr);
    terms->click();
    auto* create = host->current()->findChild<QPushButton*>("welcomeCreate");
    ASSERT_NE(create, nullptr);
    create->click();
    ASSERT_TRUE(testing::waitUntil([host] { return host->current()->objectName() == "application"; },
                                   std::chrono::seconds(60)));
    // The menu's Quit is the window's action, so one action holds the key.
    QAction* quit = nullptr;
    // Searches the titles' menus for the English Quit text from the catalogue, so that a reworded
    // label does not break the test.
    for (QAction* title : window.menuBar()->actions()) {
      if (QMenu* menu = title->menu()) {
        for (QAction* action : menu->actions()) {
          if (action->text().toStdString() == l10n::AppLocalizations(*l10n::catalogueNamed("en")).menuQuit()) {
            quit = action;
          }
        }
      }
    }
    ASSERT_NE(quit, nullptr);
    // Identity matters here, not just an equal shortcut: Qt treats two enabled actions with the
    // same key in one window as ambiguous and triggers neither.
    EXPECT_EQ(quit, window.quitAction());
    EXPECT_EQ(quit->shortcut(), QKeySequence(QStringLiteral("Ctrl+Q")));
    QApplication::setActiveWindow(&window);
    ASSERT_TRUE(testing::waitUntil([&] { return window.isActiveWindow(); }));
    QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
    // The counter runs on through the test: 1 from the welcome, 2 here, 3 after the menu. A key
    // press handled twice would show 3 already at this point.
    EXPECT_EQ(exitRequests, 2) << "Ctrl+Q in the application";
    quit->trigger();
    EXPECT_EQ(exitRequests, 3) << "the menu's Quit";
  }
  rig.run(rig.controller->shutdown());
}

// About names this build's release as --version writes it, read from the
// one place both read it.
TEST(RootViews, AboutShowsTheVersionAndBuildNumberOfThisBuild) {
  app::testing::StartupRig rig(&testing::uiLoop());
  testing::prepareReturningStart(rig);
  rig.make();
  // The list of preferred languages is fixed to English, so the expected texts do not depend on
  // the machine. The locale is declared before the model that is given pointers into it, and so
  // outlives it.
  l10n::AppLocale locale{nullptr, [] { return std::vector<std::string>{"en"}; }};
  AppRootModel model(*rig.controller, AppRootModel::Hooks{}, &locale.override());
  model.setAppLocale(&locale);
  {
    MainWindow window(SnackQueue::create());
    ASSERT_TRUE(testing::openApplication(window, model, 960, 600).reached);
    QAction* about = nullptr;
    for (QAction* title : window.menuBar()->actions()) {
      if (QMenu* menu = title->menu()) {
        for (QAction* action : menu->actions()) {
          if (action->text().toStdString() == l10n::AppLocalizations(*l10n::catalogueNamed("en")).menuAbout()) {
            about = action;
          }
        }
      }
    }
    ASSERT_NE(about, nullptr);
    about->trigger();
    QMessageBox* box = nullptr;
    // The condition also assigns `box`, so after a successful wait it points at the open dialog
    // and needs no second search.
    ASSERT_TRUE(testing::waitUntil([&] { return (box = window.findChild<QMessageBox*>("aboutBox")) != nullptr; }));
    const app::update_services::InstalledRelease release = app::update_services::InstalledRelease::ofThisBuild();
    // Empty parts would still match the texts built from them below, so both are required first.
    // For a version 1.9.0 with build 7 the line expected is "Version 1.9.0+7".
    ASSERT_FALSE(release.version.empty());
    ASSERT_FALSE(release.build.empty());
    EXPECT_EQ(box->text(), "Quillmoor");
    EXPECT_EQ(box->informativeText().toStdString(), "Version " + release.version + "+" + release.build);
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    // In the language chosen while it is open, the release kept.
    locale.resolve({l10n::Locale::parse("ja")}, l10n::AppLocale::supported());
    // Set after `resolve`, so that whoever is told of the new override finds the locale already
    // resolved to Japanese.
    locale.override().set(l10n::Locale::parse("ja"));
    ASSERT_TRUE(testing::waitUntil([&] {
      return box->informativeText().toStdString() == "バージョン" + release.text();
    })) << box->informativeText().toStdString();
    // In a right-to-left language the release is isolated left to right,
    // so that its build number stays after its version.
    locale.resolve({l10n::Locale::parse("ar")}, l10n::AppLocale::supported());
    locale.override().set(l10n::Locale::parse("ar"));
    ASSERT_TRUE(testing::waitUntil([&] {
      // U+2066 opens a left-to-right isolate and U+2069 closes it, so the digits and the plus sign
      // are laid out apart from the Arabic around them.
      return box->informativeText().toStdString() == "الإصدار \u2066" + release.text() + "\u2069";
    })) << box->informativeText().toStdString();
    box->accept();
  }
  rig.run(rig.controller->shutdown());
}

// Covers both ways a theme reaches the window: the choice saved before the start, then a change
// made while the application shows.
TEST(RootViews, TheApplicationFollowsTheThemeManagerOfTheStart) {
  app::testing::StartupRig rig(&testing::uiLoop());
  testing::prepareReturningStart(rig);
  // The saved choice the manager's start applies.
  rig.run(rig.preferences->setString(ThemeManager::kPreferenceKey, R"({"type":"builtin","id":"retroDark"})"));
  // Set before `make()`, so that the controller is built with it. The factory gets the same
  // preferences the choice was just saved in.
  rig.later.themeManager = themeManagerFactory(rig.preferences);
  rig.make();
  auto still = std::make_shared<MotionPolicy>();
  still->setEnvironmentAsks(true);
  // Installed for the whole application before the host exists. The checks below read the colours
  // straight after the change with no wait, so they cannot allow for a gradual one.
  setApplicationMotionPolicy(still);
  AppRootModel model(*rig.controller, AppRootModel::Hooks{});
  {
    RootHost host(model);
    host.resize(960, 600);
    host.show();
    model.start();
    ASSERT_TRUE(testing::waitUntil([&host] { return host.current()->objectName() == "application"; },
                                   std::chrono::seconds(60)));
    std::shared_ptr<ThemeManager> manager = themeManagerOf(model.services());
    ASSERT_NE(manager, nullptr);
    // Compares colours rather than objects, since the theme applied need not be the very object
    // `retroDarkTheme()` returns.
    EXPECT_EQ(themeOf(&host)->colors, retroDarkTheme()->colors) << "the saved choice, applied";

    int told = 0;
    // The callback refers to `told`, so the watch is declared after it and ends before it.
    ServiceWatch watch = model.services().watch<app::ThemeManager>([&told] { ++told; });
    manager->setBuiltIn(BuiltInTheme::light);
    // Checked without waiting: the listeners have to be told within `setBuiltIn`, and once for one
    // change.
    EXPECT_EQ(told, 1) << "the providers' listeners hear the change";
    EXPECT_EQ(themeOf(&host)->colors, applicationThemeFor(*lightTheme())->colors);
    EXPECT_EQ(host.palette().color(QPalette::Window), paletteFor(*applicationTheme()).color(QPalette::Window));
  }
  // The policy and the theme belong to the application, not to this test. Without these two lines
  // the light theme chosen above would stay in force for the tests that follow in the same
  // process.
  setApplicationMotionPolicy(nullptr);
  applyApplicationTheme(applicationThemeFor(*blueDarkOneTheme()));
  rig.run(rig.controller->shutdown());
}

// A start that met a locked keychain shows its error in the start-up
// screens' theme, as the screen it follows did (the window's colour, the
// theme's faces, its error colour on the error): never the toolkit's light
// default. Its Restart, once the keychain is unlocked, starts again in the
// same window, with the button disabled while it does.
TEST(RootViews, TheStartupErrorWearsTheStartupThemeAndItsRestartStartsAgainInTheWindow) {
  app::testing::StartupRig rig(&testing::uiLoop());
  rig.waitWith = [](const std::function<bool()>& done) {
    EXPECT_TRUE(testing::waitUntil(done, std::chrono::seconds(60)));
  };
  testing::prepareReturningStart(rig);
  // In place before `make()`, so that the first start meets the error. Its text is searched for
  // further down, both where it must be absent and where it must show.
  rig.keychainError =
      std::make_exception_ptr(host::SecureStorageLocked("Failed to read the identities: the keychain is locked"));
  rig.make();
  // Keeps the replaced controller alive: the restart is asked from the error screen, which still
  // shows over the model of the failed start at that time. Declared before the model, so it also
  // outlives it.
  std::vector<std::unique_ptr<app::StartupController>> retired;
  AppRootModel::Hooks hooks;
  // The order matters: the old controller is moved out before `make()` fills `rig.controller`
  // again, and the error is cleared first so that the second start gets past the keychain.
  hooks.startAgain = [&rig, &retired]() -> Future<app::StartupController*> {
    retired.push_back(std::move(rig.controller));
    rig.keychainError = nullptr;
    rig.make();
    co_return rig.controller.get();
  };
  hooks.exitProcess = [](int) { ADD_FAILURE() << "Restart ended the process"; };
  AppRootModel model(*rig.controller, hooks);
  {
    QWidget window;
    auto* host = new RootHost(model);
    (new QVBoxLayout(&window))->addWidget(host);
    window.resize(960, 600);
    window.show();
    model.start();
    ASSERT_TRUE(testing::waitUntil([host] { return host->current()->objectName() == "startupError"; },
                                   std::chrono::seconds(30)));
    QWidget* screen = host->current();
    const std::shared_ptr<const Theme> theme = welcomeTheme();
    EXPECT_EQ(themeOf(&window), theme) << "the start-up screens' theme";
    EXPECT_EQ(window.palette().color(QPalette::Window), paletteFor(*theme).color(QPalette::Window));
    // A child widget in Qt does not paint its own background unless told to, so the palette
    // checked next would have no visible effect without this.
    EXPECT_TRUE(screen->autoFillBackground());
    EXPECT_EQ(screen->palette().color(QPalette::Window), paletteFor(*theme).color(QPalette::Window));
    auto* error = screen->findChild<QLabel*>("startupErrorText");
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->text().toStdString(),
              l10n::codeText(*l10n::catalogueNamed("en"), app::ErrorCode::keychainLocked));
    EXPECT_EQ(error->palette().color(QPalette::WindowText), qcolor(theme->colors.error)) << "the theme's error colour";
    auto* title = screen->findChild<QLabel*>("startupErrorTitle");
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->palette().color(QPalette::WindowText), qcolor(theme->colors.onSurface));
    // The store's own text only behind Details: plain, selectable, left to
    // right.
    ASSERT_TRUE(testing::waitUntil([screen] { return screen->isVisible(); }, std::chrono::seconds(10)));
    auto* details = screen->findChild<QPlainTextEdit*>("startupErrorDetails");
    auto* showDetails = screen->findChild<QPushButton*>("startupErrorDetailsButton");
    ASSERT_NE(details, nullptr);
    ASSERT_NE(showDetails, nullptr);
    EXPECT_EQ(showDetails->text().toStdString(),
              l10n::AppLocalizations(*l10n::catalogueNamed("en")).errorDetailsShow());
    // `isVisible()` is also false while a parent is hidden, so this means something just because
    // the screen was waited for above.
    EXPECT_FALSE(details->isVisible()) << "hidden until asked";
    EXPECT_EQ(error->text().toStdString().find("Failed to read the identities"), std::string::npos);
    showDetails->click();
    EXPECT_TRUE(details->isVisible());
    EXPECT_NE(details->toPlainText().toStdString().find("Failed to read the identities: the keychain is locked"),
              std::string::npos)
        << details->toPlainText().toStdString();
    EXPECT_TRUE(details->isReadOnly());
    EXPECT_EQ(details->layoutDirection(), Qt::LeftToRight);
    showDetails->click();
    EXPECT_FALSE(details->isVisible());
    auto* restart = screen->findChild<QPushButton*>("startupErrorRestart");
    ASSERT_NE(restart, nullptr);
    EXPECT_TRUE(restart->isEnabled());
    restart->click();
    ASSERT_TRUE(testing::waitUntil([host] { return host->current()->objectName() == "application"; },
                                   std::chrono::seconds(60)));
    // One press must lead to one new start: a second call of the hook would have retired another
    // controller.
    EXPECT_EQ(retired.size(), 1u);
  }
  // By now `rig.controller` is the one the hook made, not the one the test began with.
  rig.run(rig.controller->shutdown());
}

// Locks through the service, not through the gate, to show that the gate listens to the same lock
// service the rest of the application reads.
TEST(RootViews, TheLockGateHidesTheApplicationWhileLocked) {
  app::testing::StartupRig rig(&testing::uiLoop());
  testing::prepareReturningStart(rig);
  rig.make();
  AppRootModel model(*rig.controller, AppRootModel::Hooks{});
  {
    RootHost host(model);
    std::vector<bool> refusals;
    // Keeps the flag of each refusal in a list, so that the comparison at the end checks how often
    // the host was told as well as what it was told.
    host.setOnUnlockRefused([&refusals](bool nothingCanPrompt) { refusals.push_back(nothingCanPrompt); });
    host.resize(960, 600);
    host.show();
    model.start();
    ASSERT_TRUE(testing::waitUntil([&host] { return host.current()->objectName() == "application"; },
                                   std::chrono::seconds(60)));
    // The host's current view is the gate itself, and the shell's page sits inside it. That is why
    // `current()` stays the same when the lock screen comes up.
    auto* gate = dynamic_cast<AppLockGate*>(host.current());
    ASSERT_NE(gate, nullptr) << "the application behind the lock gate";
    EXPECT_EQ(gate->lockScreen(), nullptr);
    ASSERT_TRUE(testing::waitUntil([gate] { return gate->page()->isVisible(); }));
    EXPECT_EQ(gate->page()->objectName(), "applicationPage");

    std::shared_ptr<app::AppLockService> lock = model.services().read<app::AppLockService>();
    ASSERT_NE(lock, nullptr);
    lock->lock();
    ASSERT_NE(gate->lockScreen(), nullptr) << "the gate follows the providers' service";
    EXPECT_FALSE(gate->page()->isVisible());
    EXPECT_TRUE(gate->lockScreen()->isVisible());
    EXPECT_TRUE(gate->isAncestorOf(gate->page())) << "hidden, not taken away: the page keeps its state";
    // The lock screen must cover the gate's full area, leaving no strip of it uncovered.
    EXPECT_EQ(gate->lockScreen()->geometry(), gate->rect());
    EXPECT_EQ(gate->lockScreen()->statusLabel()->text(), "Starting…")
        << "the peer-to-peer side's stand-in never starts, and nothing outside answers";
    // No authentication is set up here: the unlock asked after the first
    // frame is refused and the screen stays.
    ASSERT_TRUE(testing::waitUntil([gate] { return gate->lockScreen()->errorLabel()->isVisible(); }));
    // A refused unlock must leave the service locked, not just the screen in place.
    EXPECT_TRUE(lock->locked());
    EXPECT_FALSE(gate->page()->isVisible());
    // The window is told, so that it can offer a wallet password: nothing
    // here can prompt.
    EXPECT_EQ(refusals, std::vector<bool>{true});
  }
  rig.run(rig.controller->shutdown());
}

TEST(RootViews, TheShellReachesTheWindowsShortMessagesAndItsLockScreenFollowsTheLanguage) {
  app::testing::StartupRig rig(&testing::uiLoop());
  testing::prepareReturningStart(rig);
  rig.make();
  l10n::AppLocale locale{nullptr, [] { return std::vector<std::string>{"en"}; }};
  AppRootModel model(*rig.controller, AppRootModel::Hooks{}, &locale.override());
  model.setAppLocale(&locale);
  {
    MainWindow window(SnackQueue::create());
    const testing::OpenedApplication opened = testing::openApplication(window, model, 960, 600);
    ASSERT_TRUE(opened.reached);
    RootHost* host = opened.host;
    AppLockGate* gate = opened.gate;
    ASSERT_NE(gate, nullptr);
    ShellHost* shell = opened.shell;
    ASSERT_NE(shell, nullptr);

    // The shell's messages show in the window's own short-message host.
    Future<void> copying = shell->shellModel().copyPaymentKey();
    // The message is read once the copy has completed, since before that the queue may still be
    // empty.
    ASSERT_TRUE(testing::waitUntil([&] { return copying.isCompleted(); }));
    ASSERT_NE(window.snacks()->current(), nullptr);
    EXPECT_EQ(window.snacks()->current()->text, "No payment key yet: set one up under Profile")
        << "no identity service yet: no payment key";
    EXPECT_NE(model.services().read<Clipboard>(), nullptr) << "one clipboard for the window's screens";
    // The program's release check is the stand-in: nothing offers it.
    EXPECT_FALSE(shell->shellModel().offersUpdateCheck());
    for (QAction* action : window.menuBar()->actions()) {
      if (QMenu* menu = action->menu()) {
        for (QAction* item : menu->actions()) EXPECT_NE(item->text(), "Check for Updates…");
      }
    }

    std::shared_ptr<app::AppLockService> lock = model.services().read<app::AppLockService>();
    ASSERT_NE(lock, nullptr);
    lock->lock();
    ASSERT_NE(gate->lockScreen(), nullptr);
    // Waits for the first unlock attempt to be refused, so that the language changes on a settled
    // lock screen.
    ASSERT_TRUE(testing::waitUntil([gate] { return gate->lockScreen()->errorLabel()->isVisible(); }));
    const l10n::Catalogue arabic = *l10n::catalogueNamed("ar");
    locale.resolve({l10n::Locale::parse("ar")}, l10n::AppLocale::supported());
    locale.override().set(l10n::Locale::parse("ar"));
    // Must hold before `gate` is used again: had the change rebuilt the view, the pointer would
    // refer to a deleted gate.
    ASSERT_EQ(host->current(), gate) << "the application stays through the change";
    ASSERT_NE(gate->lockScreen(), nullptr);
    // The expected text comes from the lock screen's own model with the Arabic catalogue, so the
    // check follows the state the screen is in.
    EXPECT_EQ(gate->lockScreen()->statusLabel()->text().toStdString(),
              gate->lockScreen()->model().statusText(arabic));
    EXPECT_EQ(gate->lockScreen()->unlockButton()->text().toStdString(),
              gate->lockScreen()->model().buttonLabel(arabic));
    EXPECT_NE(gate->lockScreen()->statusLabel()->text(), "Offline");
  }
  rig.run(rig.controller->shutdown());
}

// A release check that has found a newer release.
class FoundReleaseCheck final : public app::UpdateCheckService {
 public:
  void start() override {}
  bool checksReleases() const override { return true; }
  // Counts the call and finishes at once, so the dialog can open without any network.
  Future<void> checkNow() override {
    ++checks;
    return makeReadyFuture();
  }
  std::optional<app::ReleaseManifest> latestManifest() const override {
    return app::ReleaseManifest{{2, 0, 0}, DateTime::utc(2026, 11, 2, 0, 0), std::nullopt, "https://q.example/2.0.0"};
  }
  // Lower than the 2.0.0 of the manifest, in keeping with `updateAvailable()`, whose answer is
  // fixed and not worked out from the two versions.
  std::optional<app::AppVersion> runningVersion() const override { return app::AppVersion{1, 9, 0}; }
  bool updateAvailable() const override { return true; }
  int checks = 0;
};

TEST(RootViews, CheckForUpdatesShowsTheOutcomeAndGetItOpensTheReleasePage) {
  app::testing::StartupRig rig(&testing::uiLoop());
  testing::prepareReturningStart(rig);
  auto check = std::make_shared<FoundReleaseCheck>();
  // Returns the object the test holds, so that `checks` can be read after the menu was used.
  rig.later.updateCheck = [check] { return check; };
  rig.make();
  AppRootModel model(*rig.controller, AppRootModel::Hooks{});
  auto browser = std::make_shared<FakeAddressOpenerBackend>();
  // Provided before the window is opened, so that the screens find this opener and the address
  // ends in the fake's list instead of a browser.
  model.services().provide<AddressOpener>(std::make_shared<AddressOpener>(browser));
  {
    MainWindow window(SnackQueue::create());
    ASSERT_TRUE(testing::openApplication(window, model, 960, 600).reached);
    QAction* item = nullptr;
    for (QAction* title : window.menuBar()->actions()) {
      if (QMenu* menu = title->menu()) {
        for (QAction* action : menu->actions()) {
          if (action->text() == "Check for Updates…") item = action;
        }
      }
    }
    ASSERT_NE(item, nullptr) << "a real release check is offered";
    item->trigger();
    QMessageBox* box = nullptr;
    ASSERT_TRUE(testing::waitUntil([&] { return (box = window.findChild<QMessageBox*>("updateDialog")) != nullptr; }));
    EXPECT_EQ(check->checks, 1);
    EXPECT_EQ(box->windowTitle(), "Updates");
    // The sentence is checked at its start and its end, leaving out the date in the middle and how
    // it is written.
    EXPECT_TRUE(box->text().startsWith("Quillmoor 2.0.0 is available, released ")) << box->text().toStdString();
    EXPECT_TRUE(box->text().endsWith(". You have 1.9.0.")) << box->text().toStdString();
    const QList<QAbstractButton*> buttons = box->buttons();
    ASSERT_EQ(buttons.size(), 2);
    QAbstractButton* getIt = nullptr;
    for (QAbstractButton* button : buttons) {
      if (button->text() == "Get it") getIt = button;
    }
    ASSERT_NE(getIt, nullptr);
    getIt->click();
    // Comparing the whole list shows that the page was opened once and that its address is the
    // manifest's.
    EXPECT_EQ(browser->urls, std::vector<std::string>{"https://q.example/2.0.0"});
    // `findChild` also finds hidden widgets, so the dialog has to be deleted, not merely closed,
    // for this to pass.
    EXPECT_TRUE(testing::waitUntil([&] { return window.findChild<QMessageBox*>("updateDialog") == nullptr; }))
        << "Get it closes the dialog";
  }
  rig.run(rig.controller->shutdown());
}

}  // namespace
}  // namespace qm::ui
