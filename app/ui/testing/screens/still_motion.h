#pragma once

// What keeps a scene's pictures and clicks the same from one run to the
// next: Qt's animation clock held still, and the application's motion
// policy still.

#include <QtCore/QAnimationDriver>

namespace qm::ui::screens {

// Qt's animation clock held still: an animation that runs whatever the
// motion policy (a busy bar's stripes) stays where it starts, so that two
// pictures of one screen are the same, and what a click meets does not
// depend on how long the step before it took. Install it once, after the
// application is made.
class StillAnimationClock final : public QAnimationDriver {
 public:
  qint64 elapsed() const override { return 0; }

 protected:
  void start() override {}
  void stop() override {}
};

// The application's motion policy asks for still motion from now on, so
// every screen shows end states (a fade under way would make two pictures
// of one screen differ), whatever the scene before asked for.
void holdStill();

}  // namespace qm::ui::screens
