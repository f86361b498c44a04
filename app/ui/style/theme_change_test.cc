/*
 * Checks the fade on a real shown window, counting how often the apply callback runs. The
 * animation is driven by setting its current time, so no case waits out the 200 milliseconds, and
 * the overlay's removal is awaited separately because it is deferred.
 */
#include "app/ui/style/theme_change.h"

#include <gtest/gtest.h>

#include <QtCore/QVariantAnimation>
#include <QtWidgets/QWidget>

#include "app/ui/testing/wait_until.h"

namespace qm::ui {
namespace {

TEST(ThemeChange, FadesAPictureOutOverTheNewTheme) {
  QWidget window;
  window.resize(300, 200);
  window.show();
  int applied = 0;
  ThemeChange::run(&window, [&] { ++applied; }, false);
  EXPECT_EQ(applied, 1) << "the new theme is applied at once, under the picture";
  QVariantAnimation* fade = ThemeChange::fadeOf(&window);
  ASSERT_NE(fade, nullptr);
  EXPECT_EQ(fade->duration(), 200);
  auto* picture = window.findChild<QWidget*>(QString::fromUtf8(ThemeChange::kOverlayName));
  ASSERT_NE(picture, nullptr);
  EXPECT_EQ(picture->geometry(), window.rect());
  EXPECT_TRUE(picture->testAttribute(Qt::WA_TransparentForMouseEvents));

  // A second change while the first fades: one picture.
  ThemeChange::run(&window, [&] { ++applied; }, false);
  QVariantAnimation* second = ThemeChange::fadeOf(&window);
  ASSERT_NE(second, nullptr);
  // Reaching the end emits finished at once, which hides the overlay, so fadeOf() is already null
  // on the next line although the object may still exist.
  second->setCurrentTime(second->duration());
  EXPECT_EQ(ThemeChange::fadeOf(&window), nullptr);
  // findChild also sees hidden widgets, so this passes only once both overlays are really deleted.
  EXPECT_TRUE(testing::waitUntil(
      [&] { return window.findChild<QWidget*>(QString::fromUtf8(ThemeChange::kOverlayName)) == nullptr; }));
  EXPECT_EQ(applied, 2);
}

TEST(ThemeChange, ReducedMotionChangesAtOnce) {
  QWidget window;
  window.resize(300, 200);
  window.show();
  int applied = 0;
  ThemeChange::run(&window, [&] { ++applied; }, true);
  EXPECT_EQ(applied, 1);
  EXPECT_EQ(ThemeChange::fadeOf(&window), nullptr);
  EXPECT_EQ(window.findChild<QWidget*>(QString::fromUtf8(ThemeChange::kOverlayName)), nullptr);
}

}  // namespace
}  // namespace qm::ui
