#include "app/ui/widgets/model/startup_animations.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace qm::ui {

StepLine::StepLine(app::StartupStep step) : step_(step) { fade_.setValue(1.0); }

bool StepLine::setStep(app::StartupStep step, Duration now) {
  if (step == step_) return false;
  leaving_ = step_;
  step_ = step;
  fade_.setValue(0.0);
  fade_.forward(now);
  return true;
}

std::optional<app::StartupStep> StepLine::leaving() const {
  if (!fade_.running()) return std::nullopt;
  return leaving_;
}

TurningEmblemModel::TurningEmblemModel(bool reduceMotion, Duration now) { setReduceMotion(reduceMotion, now); }

void TurningEmblemModel::setReduceMotion(bool reduce, Duration now) {
  if (reduce) {
    cycle_.stop();
  } else if (!cycle_.running()) {
    cycle_.repeat(now);
  }
}

double TurningEmblemModel::rotationTurns() const {
  const double x = std::clamp(cycle_.value() / kTurnShare, 0.0, 1.0);
  return 0.25 * curves::easeInOutBack.transform(x);
}

NetworkRingModel::NetworkRingModel(bool active, bool reduceMotion, std::string label, Duration now)
    : active_(active), reduceMotion_(reduceMotion), label_(std::move(label)) {
  follow(now);
}

void NetworkRingModel::setActive(bool active, Duration now) {
  if (active == active_) return;
  active_ = active;
  follow(now);
}

void NetworkRingModel::setReduceMotion(bool reduce, Duration now) {
  reduceMotion_ = reduce;
  follow(now);
}

void NetworkRingModel::follow(Duration now) {
  if (active_) {
    if (fade_.value() < 1.0) fade_.forward(now);
    if (reduceMotion_) {
      spin_.stop();
    } else if (!spin_.running()) {
      spin_.repeat(now);
    }
  } else if (fade_.value() > 0.0) {
    fade_.reverse(now);
  } else {
    spin_.stop();
  }
}

void NetworkRingModel::setTime(Duration now) {
  fade_.setTime(now);
  spin_.setTime(now);
  if (fade_.value() <= 0.0 && !fade_.running()) spin_.stop();
}

std::optional<std::string> NetworkRingModel::accessibleLabel() const {
  if (!active_) return std::nullopt;
  return label_;
}

RingFrame NetworkRingModel::frame(double width, double height) const {
  using std::numbers::pi;
  RingFrame f;
  f.t = curves::easeOut.transform(fade_.value());
  if (f.t <= 0.0) return f;
  f.visible = true;
  const double s = std::min(width, height);
  f.centreX = width / 2.0;
  f.centreY = height / 2.0;
  f.w = std::max(2.0, 0.08 * s / 2.0);
  f.v = reduceMotion_ ? 0.0 : spin_.value();
  f.b = 1.6 * f.w;
  f.r = s / 2.0 - 1.25 * f.b - 2.0;
  f.haloWidth = 3.0 + f.w;
  f.haloOpacity = 0.45 * f.t;
  f.trackWidth = f.w;
  f.trackOpacity = 0.22 * f.t;
  if (!reduceMotion_) {
    RingFrame::Comet comet;
    comet.endAngle = 2.0 * pi * f.v - pi / 2.0;
    comet.startAngle = comet.endAngle - kArc * pi;
    comet.headX = f.centreX + f.r * std::cos(comet.endAngle);
    comet.headY = f.centreY + f.r * std::sin(comet.endAngle);
    comet.headRadius = f.w / 2.0;
    comet.opacity = f.t;
    f.comet = comet;
  }
  for (int i = 0; i < 4; ++i) {
    RingFrame::Node& node = f.nodes[std::size_t(i)];
    const double angle = i * pi / 2.0 - pi / 2.0;
    node.x = f.centreX + f.r * std::cos(angle);
    node.y = f.centreY + f.r * std::sin(angle);
    double m = std::fmod(f.v - i / 4.0, 1.0);
    if (m < 0) m += 1.0;
    node.pulse = reduceMotion_ ? 0.6 : std::max(0.0, 1.0 - m / 0.5);
    const double g = (1.0 + 0.25 * node.pulse) * f.b;
    node.discRadius = g + 1.5;
    node.discOpacity = 0.6 * f.t;
    node.outlineRadius = g - 0.35 * f.w;
    node.outlineWidth = 0.7 * f.w;
    node.outlineOpacity = (0.35 + 0.65 * node.pulse) * f.t;
  }
  return f;
}

}  // namespace qm::ui
