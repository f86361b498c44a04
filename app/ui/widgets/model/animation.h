#pragma once

// Animations without a toolkit: easing curves and `AnimationController`, a
// value from 0 to 1 that moves over a fixed duration, forward, backward or
// repeating, read at a time the caller gives (the loop's monotonic clock).
// Nothing here keeps a timer: a view asks for frames while `running()` and
// calls `setTime` with each; a test sets the time directly, so an animation
// is never waited for.

#include <functional>

#include "platform/log/duration.h"

namespace qm::ui {

// A cubic Bézier easing curve from (0, 0) to (1, 1) with the control points
// (x1, y1) and (x2, y2); x1 and x2 lie within 0..1, y may overshoot.
class CubicCurve {
 public:
  constexpr CubicCurve(double x1, double y1, double x2, double y2) : x1_(x1), y1_(y1), x2_(x2), y2_(y2) {}
  // The curve's y where its x is `t` (clamped to 0..1); exactly 0 and 1 at the ends.
  double transform(double t) const;

  double x1() const { return x1_; }
  double y1() const { return y1_; }
  double x2() const { return x2_; }
  double y2() const { return y2_; }

 private:
  double x1_, y1_, x2_, y2_;
};

namespace curves {
inline constexpr CubicCurve easeOut{0.0, 0.0, 0.58, 1.0};
inline constexpr CubicCurve easeOutCubic{0.215, 0.61, 0.355, 1.0};
// Overshoots 1 a little before it settles.
inline constexpr CubicCurve easeOutBack{0.175, 0.885, 0.32, 1.275};
// Overshoots at both ends.
inline constexpr CubicCurve easeInOutBack{0.68, -0.6, 0.32, 1.6};
}  // namespace curves

class AnimationController {
 public:
  enum class Status { dismissed, forward, reverse, completed };

  // `duration` must be positive.
  explicit AnimationController(Duration duration);

  double value() const { return value_; }
  Status status() const { return status_; }
  Duration duration() const { return duration_; }
  // Whether the value still changes with time.
  bool running() const { return running_; }

  // Runs towards 1 from the present value, from time `now`.
  void forward(Duration now);
  // Runs towards 0 from the present value, from time `now`.
  void reverse(Duration now);
  // Runs 0 → 1 endlessly from the present value (with `backAndForth`, 0 → 1
  // → 0 → ...), from time `now`.
  void repeat(Duration now, bool backAndForth = false);
  // Stops where it is.
  void stop();
  // Stops and puts the value at `value` (clamped to 0..1).
  void setValue(double value);

  // Moves the value to time `now` (earlier times than the last one change
  // nothing). Listeners hear each change of the value or of running().
  void setTime(Duration now);

  // Runs after each change, until the controller goes; one listener.
  std::function<void()> onChange;

 private:
  enum class Mode { none, toEnd, toStart, repeat, repeatBackAndForth };
  void start(Duration now, Mode mode);
  void changed();

  Duration duration_;
  double value_ = 0.0;
  Status status_ = Status::dismissed;
  bool running_ = false;
  Mode mode_ = Mode::none;
  Duration startTime_;
  double startValue_ = 0.0;
  // Repeating back and forth: whether the present leg runs towards 0.
  bool legBackward_ = false;
  Duration lastTime_;
};

}  // namespace qm::ui
