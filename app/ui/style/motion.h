#pragma once

// Whether the application's views animate: the one MotionPolicy the program
// sets at start (its environment variable and the desktop's setting), read by
// every view that moves. Until one is set, the process environment decides.

#include <memory>

namespace qm::ui {

class MotionPolicy;

// The policy views read from now on (null: the environment alone).
void setApplicationMotionPolicy(std::shared_ptr<const MotionPolicy> policy);
// Whether views show their end state instead of moving.
bool motionReduced();

}  // namespace qm::ui
