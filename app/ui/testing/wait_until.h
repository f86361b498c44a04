#pragma once

// Waiting in widget tests and the screenshot program: Qt's event loop runs
// (and with it the user-interface loop) until a condition holds or a limit
// passes. Never a fixed sleep.

#include <chrono>
#include <functional>

namespace qm::ui::testing {

// Whether `condition` held within `limit` of real time. It returns as soon
// as the condition holds, so the limit only turns a condition that never
// holds into a failure instead of a hang: it is long enough for a loaded
// two-core machine, where a step that takes milliseconds alone can take
// seconds.
bool waitUntil(const std::function<bool()>& condition,
               std::chrono::milliseconds limit = std::chrono::seconds(60));

// Runs Qt's event loop for `span` (for the tests that show something does
// not happen within it).
void runFor(std::chrono::milliseconds span);

}  // namespace qm::ui::testing
