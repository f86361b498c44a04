#pragma once

// The moving parts of the start-up screen and of the network ring, as
// states read at a time the caller gives:
//   - `StepLine`: the start-up step's line, cross-fading to each new step
//     over 200 ms (keyed by the step: the same step twice does not fade);
//   - `TurningEmblemModel`: the emblem's ring, a quarter turn in the first
//     700 ms of every 1600 ms cycle (ease-in-out-back, overshooting), then
//     at rest; stopped where it is while motion is reduced;
//   - `NetworkRingModel`: a ring of network activity that fades in and out
//     (350 ms, ease-out) and spins (1800 ms a turn) while shown, with the
//     geometry of one frame (`RingFrame`).
// Views ask for frames while `animating()` and set the time of each.

#include <array>
#include <optional>
#include <string>

#include "app/services/startup/startup_step.h"
#include "app/ui/widgets/model/animation.h"

namespace qm::ui {

class StepLine {
 public:
  static constexpr Duration kFade = Duration::milliseconds(200);

  explicit StepLine(app::StartupStep step = app::StartupStep::starting);

  // Shows `step` from `now`: true when it differs from the current one and
  // a cross-fade started; false (nothing changes) for the same step.
  bool setStep(app::StartupStep step, Duration now);
  void setTime(Duration now) { fade_.setTime(now); }

  app::StartupStep step() const { return step_; }
  // The step fading out, while one does.
  std::optional<app::StartupStep> leaving() const;
  double enteringOpacity() const { return fade_.value(); }
  double leavingOpacity() const { return 1.0 - fade_.value(); }
  bool animating() const { return fade_.running(); }

 private:
  app::StartupStep step_;
  std::optional<app::StartupStep> leaving_;
  AnimationController fade_{kFade};
};

class TurningEmblemModel {
 public:
  static constexpr Duration kCycle = Duration::milliseconds(1600);
  // The share of the cycle the quarter turn takes (700 ms of 1600).
  static constexpr double kTurnShare = 0.4375;

  // Starts turning at `now` unless motion is reduced.
  TurningEmblemModel(bool reduceMotion, Duration now);

  // The environment changed: stop where it is when motion is reduced, else
  // start repeating unless it runs.
  void setReduceMotion(bool reduce, Duration now);
  void setTime(Duration now) { cycle_.setTime(now); }

  // The ring's rotation in turns (clockwise).
  double rotationTurns() const;
  double cycleValue() const { return cycle_.value(); }
  bool animating() const { return cycle_.running(); }

 private:
  AnimationController cycle_{kCycle};
};

// One frame of the network ring, in the painted area's coordinates (angles
// in radians, clockwise from 3 o'clock; opacities 0..1).
struct RingFrame {
  struct Node {
    double x = 0, y = 0;
    double pulse = 0;
    double discRadius = 0, discOpacity = 0;
    double outlineRadius = 0, outlineWidth = 0, outlineOpacity = 0;
  };
  struct Comet {
    double startAngle = 0;  // the arc's transparent end
    double endAngle = 0;    // the head's angle
    double headX = 0, headY = 0, headRadius = 0;
    double opacity = 0;     // at the head; 0 at the start
  };

  bool visible = false;
  double t = 0;  // the eased fade
  double centreX = 0, centreY = 0;
  double w = 0, v = 0, b = 0, r = 0;
  double haloWidth = 0, haloOpacity = 0;
  double trackWidth = 0, trackOpacity = 0;
  std::optional<Comet> comet;
  std::array<Node, 4> nodes{};
};

class NetworkRingModel {
 public:
  static constexpr Duration kSpin = Duration::milliseconds(1800);
  static constexpr Duration kFade = Duration::milliseconds(350);
  static constexpr double kArc = 0.6;  // times pi

  NetworkRingModel(bool active, bool reduceMotion, std::string label, Duration now);

  void setActive(bool active, Duration now);
  void setReduceMotion(bool reduce, Duration now);
  void setLabel(std::string label) { label_ = std::move(label); }
  void setTime(Duration now);

  bool active() const { return active_; }
  bool reduceMotion() const { return reduceMotion_; }
  // The accessible name while active, none otherwise.
  std::optional<std::string> accessibleLabel() const;
  double fadeValue() const { return fade_.value(); }
  bool spinning() const { return spin_.running(); }
  bool fading() const { return fade_.running(); }
  // Whether frames are needed: while either animation runs.
  bool animating() const { return spin_.running() || fade_.running(); }

  // The frame for a painted area of `width` × `height`.
  RingFrame frame(double width, double height) const;

 private:
  void follow(Duration now);

  bool active_;
  bool reduceMotion_;
  std::string label_;
  AnimationController spin_{kSpin};
  AnimationController fade_{kFade};
};

}  // namespace qm::ui
