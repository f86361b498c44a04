#include "app/ui/style/motion.h"

#include "app/ui/core/motion_policy.h"

namespace qm::ui {

namespace {

std::shared_ptr<const MotionPolicy>& applicationPolicy() {
  static std::shared_ptr<const MotionPolicy> policy;
  return policy;
}

}  // namespace

void setApplicationMotionPolicy(std::shared_ptr<const MotionPolicy> policy) {
  applicationPolicy() = std::move(policy);
}

bool motionReduced() {
  if (const auto& policy = applicationPolicy()) return policy->reduceMotion();
  return MotionPolicy::fromEnvironment().reduceMotion();
}

}  // namespace qm::ui
