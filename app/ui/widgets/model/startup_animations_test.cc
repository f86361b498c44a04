#include "app/ui/widgets/model/startup_animations.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace qm::ui {
namespace {

Duration ms(std::int64_t n) { return Duration::milliseconds(n); }

TEST(CubicCurveTest, EndsAndKnownPoints) {
  struct Case {
    const char* name;
    CubicCurve curve;
    double x;
    double y;
  };
  const Case cases[] = {
      {"ease-out start", curves::easeOut, 0.0, 0.0},
      {"ease-out end", curves::easeOut, 1.0, 1.0},
      {"ease-out is ahead at the middle", curves::easeOut, 0.5, 0.6846},
      {"ease-in-out-back middle", curves::easeInOutBack, 0.5, 0.5},
      {"ease-in-out-back undershoots", curves::easeInOutBack, 0.15, -0.0951},
      {"ease-in-out-back overshoots", curves::easeInOutBack, 0.85, 1.0951},
  };
  for (const Case& c : cases) EXPECT_NEAR(c.curve.transform(c.x), c.y, 2e-3) << c.name;
}

TEST(StepLineTest, ANewStepCrossFadesAndTheSameStepDoesNot) {
  StepLine line;
  EXPECT_FALSE(line.setStep(app::StartupStep::starting, ms(0)));
  EXPECT_FALSE(line.animating());
  EXPECT_TRUE(line.setStep(app::StartupStep::openingVault, ms(0)));
  EXPECT_EQ(line.leaving(), app::StartupStep::starting);
  line.setTime(ms(100));
  EXPECT_NEAR(line.enteringOpacity(), 0.5, 1e-9);
  EXPECT_NEAR(line.leavingOpacity(), 0.5, 1e-9);
  EXPECT_FALSE(line.setStep(app::StartupStep::openingVault, ms(100))) << "keyed by the step";
  line.setTime(ms(200));
  EXPECT_FALSE(line.animating());
  EXPECT_EQ(line.leaving(), std::nullopt);
  EXPECT_DOUBLE_EQ(line.enteringOpacity(), 1.0);
}

TEST(TurningEmblemTest, AQuarterTurnIn700MsThenRest) {
  TurningEmblemModel emblem(false, ms(0));
  EXPECT_TRUE(emblem.animating());
  EXPECT_DOUBLE_EQ(emblem.rotationTurns(), 0.0);
  emblem.setTime(ms(350));
  EXPECT_NEAR(emblem.rotationTurns(), 0.125, 1e-6);
  emblem.setTime(ms(700));
  EXPECT_NEAR(emblem.rotationTurns(), 0.25, 1e-9);
  emblem.setTime(ms(1500));
  EXPECT_NEAR(emblem.rotationTurns(), 0.25, 1e-9) << "at rest for 900 ms";
  emblem.setTime(ms(1600));
  EXPECT_NEAR(emblem.rotationTurns(), 0.0, 1e-9) << "the next cycle starts from the start";
}

TEST(TurningEmblemTest, ReducedMotionStopsWhereItIs) {
  TurningEmblemModel still(true, ms(0));
  EXPECT_FALSE(still.animating());
  still.setTime(ms(500));
  EXPECT_DOUBLE_EQ(still.rotationTurns(), 0.0) << "reduced from the start: unturned";

  TurningEmblemModel turning(false, ms(0));
  turning.setTime(ms(300));
  const double at = turning.rotationTurns();
  EXPECT_GT(at, 0.0);
  turning.setReduceMotion(true, ms(300));
  turning.setTime(ms(900));
  EXPECT_DOUBLE_EQ(turning.rotationTurns(), at);
  turning.setReduceMotion(false, ms(900));
  EXPECT_TRUE(turning.animating());
}

TEST(NetworkRingTest, GeometryOfTheFrame) {
  NetworkRingModel ring(true, false, "Reading the profile", ms(0));
  ring.setTime(ms(400));
  struct Case {
    double side;
    double w, b, r;
  };
  const Case cases[] = {{80, 3.2, 5.12, 31.6}, {40, 2.0, 3.2, 14.0}, {200, 8.0, 12.8, 82.0}};
  for (const Case& c : cases) {
    const RingFrame f = ring.frame(c.side, c.side);
    EXPECT_TRUE(f.visible);
    EXPECT_NEAR(f.w, c.w, 1e-9) << c.side;
    EXPECT_NEAR(f.b, c.b, 1e-9) << c.side;
    EXPECT_NEAR(f.r, c.r, 1e-9) << c.side;
    EXPECT_NEAR(f.haloWidth, 3 + c.w, 1e-9);
  }
  // A wide area uses its shorter side around its centre.
  const RingFrame wide = ring.frame(120, 80);
  EXPECT_NEAR(wide.r, 31.6, 1e-9);
  EXPECT_DOUBLE_EQ(wide.centreX, 60.0);
}

TEST(NetworkRingTest, TheCometAndTheNodesFollowTheSpin) {
  NetworkRingModel ring(true, false, "label", ms(0));
  ring.setTime(ms(350));  // faded in; the spin is 350 of 1800 ms on
  const RingFrame f = ring.frame(80, 80);
  ASSERT_TRUE(f.comet.has_value());
  const double v = 350.0 / 1800.0;
  EXPECT_NEAR(f.v, v, 1e-9);
  const double h = 2 * std::numbers::pi * v - std::numbers::pi / 2;
  EXPECT_NEAR(f.comet->endAngle, h, 1e-9);
  EXPECT_NEAR(f.comet->startAngle, h - 0.6 * std::numbers::pi, 1e-9);
  EXPECT_NEAR(f.comet->headX, 40 + 31.6 * std::cos(h), 1e-9);
  EXPECT_NEAR(f.comet->headRadius, 1.6, 1e-9);
  // Node 0 (12 o'clock) was passed v of a turn ago; node 1 (3 o'clock) lies ahead.
  EXPECT_NEAR(f.nodes[0].pulse, 1 - v / 0.5, 1e-9);
  EXPECT_NEAR(f.nodes[1].pulse, 0.0, 1e-9);
  EXPECT_NEAR(f.nodes[0].y, 40 - 31.6, 1e-9);
  EXPECT_NEAR(f.nodes[1].discRadius, 5.12 + 1.5, 1e-9);
  EXPECT_NEAR(f.nodes[1].outlineRadius, 5.12 - 0.35 * 3.2, 1e-9);
  EXPECT_NEAR(f.nodes[1].outlineOpacity, 0.35, 1e-9);
}

TEST(NetworkRingTest, ReducedMotionShowsHalfSwollenNodesWithoutTheComet) {
  NetworkRingModel ring(true, true, "label", ms(0));
  EXPECT_FALSE(ring.spinning());
  ring.setTime(ms(350));
  const RingFrame f = ring.frame(80, 80);
  EXPECT_FALSE(f.comet.has_value());
  for (const auto& node : f.nodes) EXPECT_DOUBLE_EQ(node.pulse, 0.6);
  EXPECT_FALSE(ring.animating()) << "faded in, nothing moves: no more frames";
}

TEST(NetworkRingTest, AnInactiveRingDrawsNothingAndNeverSpins) {
  NetworkRingModel ring(false, false, "label", ms(0));
  EXPECT_FALSE(ring.animating());
  ring.setTime(ms(5000));
  EXPECT_FALSE(ring.spinning());
  EXPECT_FALSE(ring.frame(80, 80).visible);
  EXPECT_EQ(ring.accessibleLabel(), std::nullopt);
}

TEST(NetworkRingTest, FadingOutTakes350MsAndThenTheSpinStops) {
  NetworkRingModel ring(true, false, "Reading the profile", ms(0));
  ring.setTime(ms(1000));
  EXPECT_EQ(ring.accessibleLabel(), "Reading the profile");
  ring.setActive(false, ms(1000));
  EXPECT_EQ(ring.accessibleLabel(), std::nullopt);
  ring.setTime(ms(1175));
  EXPECT_NEAR(ring.fadeValue(), 0.5, 1e-9);
  EXPECT_NEAR(ring.frame(80, 80).t, curves::easeOut.transform(0.5), 1e-12) << "eased";
  EXPECT_TRUE(ring.spinning());
  ring.setTime(ms(1349));
  EXPECT_TRUE(ring.spinning());
  ring.setTime(ms(1350));
  EXPECT_DOUBLE_EQ(ring.fadeValue(), 0.0);
  EXPECT_FALSE(ring.spinning());
  EXPECT_FALSE(ring.animating());
  EXPECT_FALSE(ring.frame(80, 80).visible);
}

TEST(AnimationControllerTest, RepeatingBackAndForth) {
  AnimationController pulse(ms(900));
  pulse.repeat(ms(0), true);
  pulse.setTime(ms(450));
  EXPECT_NEAR(pulse.value(), 0.5, 1e-9);
  pulse.setTime(ms(900));
  EXPECT_NEAR(pulse.value(), 1.0, 1e-9);
  pulse.setTime(ms(1350));
  EXPECT_NEAR(pulse.value(), 0.5, 1e-9);
  pulse.setTime(ms(1800));
  EXPECT_NEAR(pulse.value(), 0.0, 1e-9);
  EXPECT_TRUE(pulse.running());
}

}  // namespace
}  // namespace qm::ui
