/*
 * Evaluates easing curves and moves a value between 0 and 1 by the times the caller passes in.
 * forward(), reverse() and repeat() all go through start(), which records the time and value the
 * run begins from; setTime() then works out the value from those two. The listener is called last,
 * once the state is complete.
 */
#include "app/ui/widgets/model/animation.h"

#include <algorithm>
#include <cmath>

#include "platform/log/errors.h"

namespace qm::ui {
namespace {

double bezier(double a, double b, double t) {
  // One coordinate of the curve from 0 over a and b to 1.
  const double u = 1.0 - t;
  return 3.0 * u * u * t * a + 3.0 * u * t * t * b + t * t * t;
}

// The derivative of bezier() in t, which the Newton steps divide by.
double bezierSlope(double a, double b, double t) {
  const double u = 1.0 - t;
  return 3.0 * u * u * a + 6.0 * u * t * (b - a) + 3.0 * t * t * (1.0 - b);
}

}  // namespace

double CubicCurve::transform(double x) const {
  if (x <= 0.0) return 0.0;
  if (x >= 1.0) return 1.0;
  // Newton steps on x(t) = x, with bisection where the slope is too flat;
  // x(t) rises monotonically because x1 and x2 lie within 0..1.
  double t = x;
  for (int i = 0; i < 8; ++i) {
    const double error = bezier(x1_, x2_, t) - x;
    if (std::abs(error) < 1e-9) return bezier(y1_, y2_, t);
    const double slope = bezierSlope(x1_, x2_, t);
    // With x1 = 0, as in easeOut, the slope is 0 at t = 0, and dividing by it would throw t far
    // off.
    if (std::abs(slope) < 1e-6) break;
    t = std::clamp(t - error / slope, 0.0, 1.0);
  }
  double lo = 0.0;
  double hi = 1.0;
  t = x;
  // Keeps the wanted t between lo and hi; 60 halvings shrink that range below 1e-17.
  for (int i = 0; i < 60; ++i) {
    const double at = bezier(x1_, x2_, t);
    if (std::abs(at - x) < 1e-9) break;
    (at < x ? lo : hi) = t;
    t = (lo + hi) / 2.0;
  }
  return bezier(y1_, y2_, t);
}

AnimationController::AnimationController(Duration duration) : duration_(duration) {
  // setTime() divides by the duration.
  if (duration.inMicroseconds() <= 0) throw ArgumentError("an animation needs a positive duration");
}

void AnimationController::start(Duration now, Mode mode) {
  mode_ = mode;
  startTime_ = now;
  lastTime_ = now;
  startValue_ = value_;
  legBackward_ = false;
  const bool wasRunning = running_;
  running_ = true;
  switch (mode) {
    case Mode::toEnd: status_ = Status::forward; break;
    case Mode::toStart: status_ = Status::reverse; break;
    default: status_ = Status::forward; break;
  }
  // Already at the goal, so the run ends here without waiting for a frame.
  if ((mode == Mode::toEnd && value_ >= 1.0) || (mode == Mode::toStart && value_ <= 0.0)) {
    running_ = false;
    mode_ = Mode::none;
    status_ = value_ >= 1.0 ? Status::completed : Status::dismissed;
  }
  if (wasRunning != running_) changed();
}

void AnimationController::forward(Duration now) { start(now, Mode::toEnd); }
void AnimationController::reverse(Duration now) { start(now, Mode::toStart); }
void AnimationController::repeat(Duration now, bool backAndForth) {
  start(now, backAndForth ? Mode::repeatBackAndForth : Mode::repeat);
}

void AnimationController::stop() {
  if (!running_) return;
  running_ = false;
  mode_ = Mode::none;
  changed();
}

void AnimationController::setValue(double value) {
  running_ = false;
  mode_ = Mode::none;
  value_ = std::clamp(value, 0.0, 1.0);
  // A value between the ends counts as `forward` although nothing runs.
  status_ = value_ <= 0.0 ? Status::dismissed : value_ >= 1.0 ? Status::completed : Status::forward;
  changed();
}

void AnimationController::setTime(Duration now) {
  if (!running_ || now < lastTime_) return;
  lastTime_ = now;
  // Counted in full durations since the start, not since the last frame, so skipped frames cause
  // no drift. With 300 ms, a run up from 0.4 stands at 0.7 after 90 ms.
  const double elapsed = double((now - startTime_).inMicroseconds()) / double(duration_.inMicroseconds());
  const double before = value_;
  switch (mode_) {
    case Mode::toEnd:
      value_ = std::min(1.0, startValue_ + elapsed);
      if (value_ >= 1.0) {
        running_ = false;
        mode_ = Mode::none;
        status_ = Status::completed;
      }
      break;
    case Mode::toStart:
      value_ = std::max(0.0, startValue_ - elapsed);
      if (value_ <= 0.0) {
        running_ = false;
        mode_ = Mode::none;
        status_ = Status::dismissed;
      }
      break;
    case Mode::repeat: value_ = std::fmod(startValue_ + elapsed, 1.0); break;
    case Mode::repeatBackAndForth: {
      // A period of two legs: up from 0 to 1, then down to 0.
      const double phase = std::fmod(startValue_ + elapsed, 2.0);
      // Starting at 0.5, one duration later the phase is 1.5: the value is 2 - 1.5 = 0.5, on the
      // way down.
      legBackward_ = phase >= 1.0;
      value_ = legBackward_ ? 2.0 - phase : phase;
      status_ = legBackward_ ? Status::reverse : Status::forward;
      break;
    }
    case Mode::none: break;
  }
  // `running_` was true on entry, so false here means the run ended in this call.
  if (value_ != before || !running_) changed();
}

void AnimationController::changed() {
  if (onChange) onChange();
}

}  // namespace qm::ui
