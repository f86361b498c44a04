#pragma once

// What the root's language tests share: the program's window over a
// returning user's start in English, whose language then changes as
// Settings → Language changes it, and the wait for a change to settle.

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>

#include "app/l10n/app_locale.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/services/network_state_test_support.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/main_window.h"
#include "app/ui/root/app_root_model.h"
#include "app/ui/root/root_test_support.h"
#include "app/ui/root/root_views.h"
#include "app/ui/settings/model/language_screen.h"
#include "app/ui/shell/desktop_shell.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/testing/ui_test_environment.h"
#include "app/ui/testing/wait_until.h"

namespace qm::ui::testing {

// Lets the posted work of a change settle: renders scheduled for the next
// turn, layouts, the models' listeners. A change is drawn in place, within
// these turns of the event loop, so nothing waits for time to pass (a wait of
// 200 ms after each change was two thirds of these tests' time).
inline void settleLanguage() {
  for (int i = 0; i < 5; ++i) {
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
  }
}

// The window at the application, 1280 by 800, and what drives it.
struct LanguageWindow {
  MainWindow& window;
  AppRootModel& model;
  DesktopShellModel& shell;
  l10n::AppLocale& locale;
  // The start-up under the window (its stand-in wallet worker among it).
  app::testing::StartupRig& rig;

  // Chooses `language` as the language screen does, and lets it settle.
  void choose(const std::string& language) const {
    Future<void> applied = LanguageScreen::apply(locale, l10n::Locale::parse(language));
    EXPECT_TRUE(waitUntil([&applied] { return applied.isCompleted(); }));
    settleLanguage();
  }
  // Has the wallet facade take the network as answering (nothing outside
  // answers under the rig), so that an import or a rescan asked for runs
  // instead of waiting for the network.
  void networkAnswers() const {
    std::shared_ptr<app::BitcoinWalletService> wallet = model.services().read<app::BitcoinWalletService>();
    ASSERT_TRUE(wallet);
    wallet->setNetworkState(std::make_shared<app::FixedNetworkState>(app::FixedNetworkState::answering()));
  }
};

// Runs `body` over the program's window started in `language`, then shuts
// the start down. `prepare`, when given, adds to the start before it is made.
inline void overTheApplicationIn(const std::string& language, const std::function<void(const LanguageWindow&)>& body,
                                 const std::function<void(app::testing::StartupRig&)>& prepare = nullptr) {
  app::testing::StartupRig rig(&uiLoop());
  prepareReturningStart(rig);
  if (prepare) prepare(rig);
  rig.make();
  l10n::AppLocale locale{nullptr, [language] { return std::vector<std::string>{language}; }};
  locale.resolveCurrent();
  QtLocaleListener direction(locale);
  AppRootModel model(*rig.controller, AppRootModel::Hooks{}, &locale.override());
  model.setAppLocale(&locale);
  {
    MainWindow window(SnackQueue::create());
    const OpenedApplication opened = openApplication(window, model, 1280, 800);
    EXPECT_TRUE(opened.reached);
    EXPECT_NE(opened.shell, nullptr);
    if (opened.reached && opened.shell != nullptr) body(LanguageWindow{window, model, opened.shell->shellModel(), locale, rig});
  }
  rig.run(rig.controller->shutdown());
}

// The same, started in English.
inline void overTheApplicationInEnglish(const std::function<void(const LanguageWindow&)>& body,
                                        const std::function<void(app::testing::StartupRig&)>& prepare = nullptr) {
  overTheApplicationIn("en", body, prepare);
}

}  // namespace qm::ui::testing
