/*
 * Combines two inputs, the environment's and the desktop's, and notifies listeners only when the
 * combined answer flips.
 */
#include "app/ui/core/motion_policy.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>

namespace qm::ui {

bool MotionPolicy::environmentAsks(const char* value) {
  if (value == nullptr) return false;
  std::string v(value);
  // std::tolower() is undefined for negative values, hence the unsigned char parameter.
  std::transform(v.begin(), v.end(), v.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // The whole value must match: "TRUE" counts, " 1" and "2" do not.
  return v == "1" || v == "true" || v == "yes" || v == "on";
}

MotionPolicy MotionPolicy::fromEnvironment() {
  MotionPolicy policy;
  policy.environment_ = environmentAsks(std::getenv(kEnvironmentVariable));
  return policy;
}

void MotionPolicy::setEnvironmentAsks(bool asks) {
  change([this, asks] { environment_ = asks; });
}

void MotionPolicy::setDesktopAnimations(std::optional<bool> enabled) {
  change([this, enabled] { desktopAnimations_ = enabled; });
}

void MotionPolicy::change(const std::function<void()>& apply) {
  const bool before = reduceMotion();
  apply();
  // If the environment already asks, the desktop turning animations off leaves the answer true and
  // nobody is notified.
  if (reduceMotion() == before) return;
  listeners_.notify();
}

std::uint64_t MotionPolicy::addListener(std::function<void()> listener) {
  return listeners_.add(std::move(listener));
}

void MotionPolicy::removeListener(std::uint64_t id) {
  listeners_.remove(id);
}

}  // namespace qm::ui
