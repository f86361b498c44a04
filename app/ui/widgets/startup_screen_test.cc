#include "app/ui/widgets/startup_screen.h"

#include <gtest/gtest.h>

#include <QtWidgets/QLabel>

#include "app/l10n/catalogue.h"
#include "app/l10n/locale.h"
#include "app/ui/widgets/frame_driver.h"
#include "app/ui/widgets/network_ring.h"
#include "app/ui/widgets/widget_test_support.h"

namespace qm::ui {
namespace {

Duration ms(std::int64_t n) { return Duration::milliseconds(n); }

TEST(StartupScreenTest, ANewStepCrossFadesAndTheSameStepDoesNot) {
  StartupScreen screen(qm::ui::testing::englishFormats(), app::StartupStep::starting);
  screen.resize(480, 640);
  screen.show();
  EXPECT_EQ(screen.stepLabel()->text(), "Starting");
  EXPECT_FALSE(screen.leavingLabel()->isVisible());
  screen.setStep(app::StartupStep::openingVault);
  const Duration start = FrameDriver::now();
  EXPECT_EQ(screen.stepLabel()->text(), "Opening your vault");
  EXPECT_TRUE(screen.leavingLabel()->isVisible());
  EXPECT_EQ(screen.leavingLabel()->text(), "Starting");
  screen.setTime(start + ms(100));
  EXPECT_TRUE(screen.leavingLabel()->isVisible()) << "half way through the cross-fade";
  screen.setTime(start + ms(200));
  EXPECT_FALSE(screen.leavingLabel()->isVisible());
  screen.setStep(app::StartupStep::openingVault);
  EXPECT_FALSE(screen.leavingLabel()->isVisible()) << "the same step twice does not fade";
  EXPECT_FALSE(screen.line().animating());
}

TEST(StartupScreenTest, ReducedMotionFromTheStartAndLater) {
  StartupScreen screen(qm::ui::testing::englishFormats(), app::StartupStep::starting);
  screen.setReduceMotion(true);
  const Duration start = FrameDriver::now();
  screen.setTime(start + ms(350));
  EXPECT_DOUBLE_EQ(screen.emblem()->model().rotationTurns(), 0.0) << "reduced from the start: unturned";
  screen.setReduceMotion(false);
  screen.setTime(start + ms(700));
  const double turned = screen.emblem()->model().rotationTurns();
  EXPECT_GT(turned, 0.0);
  screen.setReduceMotion(true);
  screen.setTime(start + ms(1200));
  EXPECT_DOUBLE_EQ(screen.emblem()->model().rotationTurns(), turned) << "stopped where it was";
  EXPECT_FALSE(screen.emblem()->framesRunning() && screen.emblem()->model().animating());
}

TEST(NetworkRingViewTest, InactiveDrawsNothingAndAsksForNoFrames) {
  NetworkRing ring(false, nullptr, "Reading the profile");
  ring.resize(80, 80);
  ring.show();
  EXPECT_FALSE(ring.framesRunning());
  EXPECT_TRUE(ring.accessibleName().isEmpty());
  QImage image(80, 80, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  ring.ringLayer()->render(&image);
  bool drawn = false;
  for (int y = 0; y < 80 && !drawn; ++y) {
    for (int x = 0; x < 80 && !drawn; ++x) drawn = qAlpha(image.pixel(x, y)) != 0;
  }
  EXPECT_FALSE(drawn);

  ring.setActive(true);
  EXPECT_EQ(ring.accessibleName(), "Reading the profile");
  EXPECT_TRUE(ring.framesRunning());
  ring.setTime(FrameDriver::now() + ms(400));
  image.fill(Qt::transparent);
  ring.ringLayer()->render(&image);
  EXPECT_NE(qAlpha(image.pixel(40, 40 - 31)), 0) << "the node at 12 o'clock";
}

}  // namespace
}  // namespace qm::ui
