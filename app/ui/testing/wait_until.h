#pragma once

// Waiting in widget tests and the screenshot program: Qt's event loop runs
// (and with it the user-interface loop) until a condition holds or a limit
// passes. Never a fixed sleep.

#include <chrono>
#include <functional>

namespace qm::ui::testing {

// The longest a widget test waits in real time for something that should
// happen: it returns as soon as it does, so the limit only turns what never
// happens into a failure instead of a hang. Long enough for a loaded
// two-core machine, where a step that takes milliseconds alone can take
// seconds. As milliseconds, for Qt's own waits.
inline constexpr std::chrono::milliseconds kWaitLimit = std::chrono::seconds(60);
inline constexpr int kWaitLimitMs = static_cast<int>(kWaitLimit.count());

// Whether `condition` held within `limit` of real time. A wait that ends
// unmet leaves its caller on a screen that is not what it waited for, so the
// result is never dropped: a test asserts it, and a scene of the screenshot
// program waits through sceneWaitUntil (screens/scene.h), which fails the
// scene.
[[nodiscard]] bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit = kWaitLimit);

// Runs Qt's event loop for `span` (for the tests that show something does
// not happen within it).
void runFor(std::chrono::milliseconds span);

// Delivers what Qt has posted (layout requests, the update requests of
// widgets and the paints they make, deferred deletions), round after round
// as each posts more, until a round delivers none of those: what the event
// loop's next turns would do, with no time passing. For a test that judges
// what was painted once the window has caught up with a change.
void deliverPostedWork();

}  // namespace qm::ui::testing
