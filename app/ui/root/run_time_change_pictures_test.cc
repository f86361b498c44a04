// A change made while the program runs leaves each pane of its window as a
// start in the new choice paints it, pixel for pixel. The window started in
// Arabic and in Japanese (in the light theme), and in Light and in Blue Dark
// One (in English), is pictured with each pane open; the window started in
// English (in the light theme; for a change of theme, in the dark one), with
// the same pane open, is pictured after Settings → Language (or Settings →
// Appearance) changes it to each, and after it changes back to English. The
// texts alone are the other language tests' (language_change_root_test.cc).

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QtGui/QImage>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>

#include "app/services/startup/quiet_coordinator.h"
#include "app/ui/core/motion_policy.h"
#include "app/ui/root/language_test_support.h"
#include "app/ui/root/theme_manager_service.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/motion.h"
#include "app/ui/testing/screen_checks.h"
#include "app/ui/theme/built_in_theme.h"
#include "app/ui/theme/theme_manager.h"

namespace qm::ui {
namespace run_time_change_pictures_test {

constexpr const char* kPanes[] = {"overview", "activity", "wallets", "contacts", "profile", "settings",
                                  "agent-requests", "agent-activity"};

// The window's picture without its short message at the bottom (the snack
// bar): said at one moment in the language of that moment, and gone after
// it, it is left out as the texts' check leaves it out.
QImage pictureOf(QWidget& window) {
  testing::settleLanguage();
  std::vector<QWidget*> hidden;
  for (QWidget* snack : window.findChildren<QWidget*>(QStringLiteral("snackBar"))) {
    if (!snack->isVisible()) continue;
    snack->hide();
    hidden.push_back(snack);
  }
  const QImage picture = window.grab().toImage().convertToFormat(QImage::Format_RGB32);
  for (QWidget* snack : hidden) snack->show();
  return picture;
}

// The caret would blink between two pictures, and what fades (a row's
// selection, a change of theme) would be caught part way. The application's
// theme is put back after.
class RunTimeChangePictures : public ::testing::Test {
 protected:
  void SetUp() override {
    QApplication::setCursorFlashTime(0);
    auto still = std::make_shared<MotionPolicy>();
    still->setEnvironmentAsks(true);
    setApplicationMotionPolicy(still);
  }
  void TearDown() override {
    setApplicationMotionPolicy(nullptr);
    applyApplicationTheme(applicationThemeFor(*blueDarkOneTheme()));
  }
};

// A peer-to-peer coordinator with a peer id of its own, so the sidebar's
// footer shows its Peer ID line, which reads left to right in every
// language and stands at the start of the window's direction.
class CoordinatorWithPeerId final : public app::testing::QuietCoordinator {
 public:
  std::optional<std::string> peerId() const override { return std::string("12D3KooWQm8ZrTfLkN2vYbXcE4sHdJ9pWq7uRt"); }
};

// The start's theme manager, on `theme` as a saved choice (without one, the
// window would show no theme of the program's at all), and the coordinator
// above.
std::function<void(app::testing::StartupRig&)> startingIn(BuiltInTheme theme) {
  return [theme](app::testing::StartupRig& rig) {
    const std::string choice = std::string(R"({"type":"builtin","id":")") + std::string(builtInThemeName(theme)) + "\"}";
    rig.run(rig.preferences->setString(ThemeManager::kPreferenceKey, choice));
    rig.later.themeManager = themeManagerFactory(rig.preferences);
    rig.later.coordinator = [](app::IdentityAccountManager&, auto) { return std::make_shared<CoordinatorWithPeerId>(); };
  };
}

// Whether the footer's Peer ID line is shown, so the pictures hold it.
bool peerLineShown(QWidget& window) {
  auto* line = window.findChild<QLabel*>(QStringLiteral("footerPeer"));
  return line != nullptr && line->isVisible() && !line->text().isEmpty();
}

TEST_F(RunTimeChangePictures, EveryPaneAfterAChangeOfLanguageIsPaintedAsAStartInIt) {
  // In the light theme: the change of theme below starts in the dark one.
  // Each change is made from English, then back to it: what a change to a
  // right-to-left language leaves behind shows on the way back.
  constexpr const char* kLanguages[] = {"ar", "ja"};
  std::map<std::string, std::map<std::string, QImage>> started;
  for (const char* language : {"ar", "ja", "en"}) {
    testing::overTheApplicationIn(
        language,
        [&](const testing::LanguageWindow& app) {
          EXPECT_TRUE(testing::waitUntil([&] { return peerLineShown(app.window); })) << language;
          for (const char* pane : kPanes) {
            app.shell.go(pane);
            started[language][pane] = pictureOf(app.window);
          }
        },
        startingIn(BuiltInTheme::light));
  }
  testing::overTheApplicationInEnglish(
      [&](const testing::LanguageWindow& app) {
        EXPECT_TRUE(testing::waitUntil([&] { return peerLineShown(app.window); }));
        for (const char* pane : kPanes) {
          app.shell.go(pane);
          testing::settleLanguage();
          for (const char* language : kLanguages) {
            app.choose(language);
            EXPECT_EQ(testing::pictureDifference(pictureOf(app.window), started[language][pane]), "")
                << pane << ", English to " << language;
            app.choose("en");
            EXPECT_EQ(testing::pictureDifference(pictureOf(app.window), started["en"][pane]), "")
                << pane << ", " << language << " back to English";
          }
        }
      },
      startingIn(BuiltInTheme::light));
}

TEST_F(RunTimeChangePictures, EveryPaneAfterAChangeOfThemeIsPaintedAsAStartInIt) {
  constexpr BuiltInTheme kThemes[] = {BuiltInTheme::light, BuiltInTheme::blueDarkOne};
  std::map<BuiltInTheme, std::map<std::string, QImage>> started;
  for (BuiltInTheme theme : kThemes) {
    testing::overTheApplicationInEnglish(
        [&](const testing::LanguageWindow& app) {
          EXPECT_EQ(themeOf(&app.window)->isDark(), theme != BuiltInTheme::light) << "started in its theme";
          for (const char* pane : kPanes) {
            app.shell.go(pane);
            started[theme][pane] = pictureOf(app.window);
          }
        },
        startingIn(theme));
  }
  // Started in the dark theme, then to the light and back, as Settings →
  // Appearance changes it.
  testing::overTheApplicationInEnglish(
      [&](const testing::LanguageWindow& app) {
        std::shared_ptr<ThemeManager> manager = themeManagerOf(app.model.services());
        ASSERT_NE(manager, nullptr);
        for (const char* pane : kPanes) {
          app.shell.go(pane);
          testing::settleLanguage();
          for (BuiltInTheme theme : {BuiltInTheme::light, BuiltInTheme::blueDarkOne}) {
            manager->setBuiltIn(theme);
            EXPECT_EQ(testing::pictureDifference(pictureOf(app.window), started[theme][pane]), "")
                << pane << ", to " << builtInThemeName(theme);
          }
        }
      },
      startingIn(BuiltInTheme::blueDarkOne));
}

}  // namespace run_time_change_pictures_test
}  // namespace qm::ui
