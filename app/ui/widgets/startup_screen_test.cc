#include "app/ui/widgets/startup_screen.h"

#include <gtest/gtest.h>

#include <QtGui/QConicalGradient>
#include <QtGui/QPainter>
#include <QtWidgets/QLabel>

#include <algorithm>
#include <cmath>
#include <numbers>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/l10n/locale.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/widgets/frame_driver.h"
#include "app/ui/widgets/model/startup_animations.h"
#include "app/ui/widgets/network_ring.h"
#include "app/ui/widgets/widget_parts.h"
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

TEST(StartupScreenTest, AWaitOnTheSecureStorageIsSaidUnderTheStepInTheLanguageShown) {
  for (const char* language : {"en", "ar"}) {
    const l10n::Formats formats(language, l10n::Locale::parse(language), *l10n::catalogueNamed(language));
    StartupScreen screen(formats, app::StartupStep::openingVault);
    screen.resize(480, 640);
    screen.show();
    QLabel* wait = screen.keychainWaitLabel();
    ASSERT_NE(wait, nullptr) << language;
    EXPECT_FALSE(wait->isVisible()) << language << ": nothing is said before the wait is long";
    screen.setWaitingForKeychain(true);
    EXPECT_TRUE(wait->isVisible()) << language;
    EXPECT_EQ(withoutBidiControls(wait->text()).toStdString(),
              l10n::AppLocalizations(formats.words()).startupWaitingForKeychain())
        << language;
    EXPECT_TRUE(wait->wordWrap()) << language;
    EXPECT_TRUE(screen.stepLabel()->isVisible()) << language << ": the step's line stays";
    screen.setWaitingForKeychain(false);
    EXPECT_FALSE(wait->isVisible()) << language;
  }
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


// The ring keeps pictures of its unchanging parts and turns the comet into
// place; what it paints must match the shapes drawn directly, at every angle
// and through the fade, up to the resampling of the turned comet.
void paintRingDirectly(QPainter& painter, const RingFrame& f, QColor container, QColor onContainer) {
  painter.setRenderHint(QPainter::Antialiasing);
  const QPointF c(f.centreX, f.centreY);
  painter.setBrush(Qt::NoBrush);
  painter.setPen(QPen(withOpacity(container, f.haloOpacity), f.haloWidth));
  painter.drawEllipse(c, f.r, f.r);
  painter.setPen(QPen(withOpacity(onContainer, f.trackOpacity), f.trackWidth));
  painter.drawEllipse(c, f.r, f.r);
  if (f.comet) {
    const double degrees = -f.comet->endAngle * 180.0 / std::numbers::pi;
    QConicalGradient sweep(c, degrees);
    sweep.setColorAt(0.0, withOpacity(onContainer, f.comet->opacity));
    sweep.setColorAt(NetworkRingModel::kArc / 2.0, withOpacity(onContainer, 0.0));
    sweep.setColorAt(1.0, withOpacity(onContainer, 0.0));
    QPen arcPen(QBrush(sweep), f.w);
    arcPen.setCapStyle(Qt::FlatCap);
    painter.setPen(arcPen);
    painter.drawArc(QRectF(c.x() - f.r, c.y() - f.r, 2 * f.r, 2 * f.r), int(std::lround(degrees * 16)),
                    int(std::lround(NetworkRingModel::kArc * 180.0 * 16)));
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(onContainer, f.comet->opacity));
    painter.drawEllipse(QPointF(f.comet->headX, f.comet->headY), f.comet->headRadius, f.comet->headRadius);
  }
  for (const RingFrame::Node& node : f.nodes) {
    painter.setPen(Qt::NoPen);
    painter.setBrush(withOpacity(container, node.discOpacity));
    painter.drawEllipse(QPointF(node.x, node.y), node.discRadius, node.discRadius);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(withOpacity(onContainer, node.outlineOpacity), node.outlineWidth));
    painter.drawEllipse(QPointF(node.x, node.y), node.outlineRadius, node.outlineRadius);
  }
}

TEST(NetworkRingViewTest, PaintsWhatTheShapesDrawnDirectlyPaint) {
  const QColor container(0x2A, 0x3F, 0x6B);
  const QColor onContainer(0xD6, 0xE3, 0xFF);
  struct Case {
    int size;
    std::int64_t at;  // milliseconds after turning active
    int pixelRatio = 1;
  };
  // Through the fade (the first 350 ms), round the turn, other sizes, and a
  // screen of two pixels per point.
  const Case cases[] = {{80, 100}, {80, 350}, {80, 900}, {80, 1337}, {80, 1799}, {40, 620}, {120, 1500}, {80, 1100, 2}};
  for (const Case& c : cases) {
    NetworkRingModel model(true, false, "label", Duration());
    model.setTime(ms(c.at));
    const RingFrame frame = model.frame(c.size, c.size);
    const int pixels = c.size * c.pixelRatio;
    QImage cached(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    QImage direct(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    cached.setDevicePixelRatio(c.pixelRatio);
    direct.setDevicePixelRatio(c.pixelRatio);
    cached.fill(Qt::transparent);
    direct.fill(Qt::transparent);
    {
      QPainter painter(&cached);
      paintRing(painter, frame, container, onContainer);
    }
    {
      QPainter painter(&direct);
      paintRingDirectly(painter, frame, container, onContainer);
    }
    int worst = 0;
    double total = 0;
    for (int y = 0; y < pixels; ++y) {
      for (int x = 0; x < pixels; ++x) {
        const QRgb a = cached.pixel(x, y);
        const QRgb b = direct.pixel(x, y);
        const int d = std::max({std::abs(qAlpha(a) - qAlpha(b)), std::abs(qRed(a) - qRed(b)),
                                std::abs(qGreen(a) - qGreen(b)), std::abs(qBlue(a) - qBlue(b))});
        worst = std::max(worst, d);
        total += d;
      }
    }
    const double mean = total / (pixels * pixels);
    // Only the turned comet's edge pixels differ, by resampling.
    EXPECT_LE(worst, 64) << c.size << " at " << c.at << " ms, ratio " << c.pixelRatio;
    EXPECT_LE(mean, 1.0) << c.size << " at " << c.at << " ms, ratio " << c.pixelRatio;
  }
}

}  // namespace
}  // namespace qm::ui
