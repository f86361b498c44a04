/*
 * Drives one follower through three moments and reads the application's theme after each:
 * construction, a change with reduced motion, and a change with the fade. The follower lives in an
 * inner block, so its destructor runs before the last change.
 */
#include "app/ui/style/theme_follower.h"

#include <gtest/gtest.h>

#include <QtCore/QVariantAnimation>

#include "app/ui/core/motion_policy.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/motion.h"
#include "app/ui/style/theme_change.h"
#include "app/ui/theme/desktop_tokens.h"
#include "app/ui/theme/theme_manager.h"
#include "platform/host/preferences.h"

namespace qm::ui {
namespace {

TEST(ThemeFollower, TheApplicationShowsTheDesktopFormOfTheChoice) {
  auto manager = std::make_shared<ThemeManager>(std::make_shared<host::InMemoryPreferences>());
  QWidget window;
  window.resize(400, 300);
  window.show();
  {
    ThemeFollower follower(manager, &window);
    EXPECT_EQ(applicationTheme()->colors, manager->currentTheme()->colors);
    EXPECT_EQ(applicationTheme()->pageTransitions, PageTransitions::desktop);
    EXPECT_TRUE(applicationTheme()->expansionTile.borderless);
    EXPECT_NE(applicationTheme()->extension<DesktopTokens>(), nullptr);

    auto still = std::make_shared<MotionPolicy>();
    // Only the reduced case may leave `fadeOf` null, so this policy is replaced before the next
    // change.
    still->setEnvironmentAsks(true);
    setApplicationMotionPolicy(still);
    manager->setBuiltIn(BuiltInTheme::light);
    EXPECT_EQ(applicationTheme()->colors, lightTheme()->colors);
    EXPECT_EQ(ThemeChange::fadeOf(&window), nullptr) << "reduced motion: at once";

    setApplicationMotionPolicy(std::make_shared<MotionPolicy>());
    manager->setBuiltIn(BuiltInTheme::retroDark);
    EXPECT_EQ(applicationTheme()->colors, retroDarkTheme()->colors) << "applied under the picture at once";
    QVariantAnimation* fade = ThemeChange::fadeOf(&window);
    ASSERT_NE(fade, nullptr);
    EXPECT_EQ(fade->duration(), 200);
    // Jumps the fade to its end, so the test does not wait 200 ms.
    fade->setCurrentTime(fade->duration());
    setApplicationMotionPolicy(nullptr);
  }
  // Gone with the follower: the manager's next change is not followed.
  manager->setBuiltIn(BuiltInTheme::blueDarkOne);
  EXPECT_EQ(applicationTheme()->colors, retroDarkTheme()->colors);
  // The applied theme outlives the follower, so it is brought in step with the manager by hand.
  applyApplicationTheme(applicationThemeFor(*blueDarkOneTheme()));
}

}  // namespace
}  // namespace qm::ui
