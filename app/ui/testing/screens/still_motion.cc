/*
 * Replaces the application's motion policy with a fresh one that has the environment asking for
 * stillness.
 */
#include "app/ui/testing/screens/still_motion.h"

#include <memory>

#include "app/ui/core/motion_policy.h"
#include "app/ui/style/motion.h"

namespace qm::ui::screens {

void holdStill() {
  auto still = std::make_shared<MotionPolicy>();
  still->setEnvironmentAsks(true);
  setApplicationMotionPolicy(still);
}

}  // namespace qm::ui::screens
