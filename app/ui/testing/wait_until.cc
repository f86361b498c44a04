#include "app/ui/testing/wait_until.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/qtestsupport_core.h>

namespace qm::ui::testing {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  if (condition()) return true;
  return QTest::qWaitFor([&condition] { return condition(); }, static_cast<int>(limit.count()));
}

void runFor(std::chrono::milliseconds span) { QTest::qWait(static_cast<int>(span.count())); }

}  // namespace qm::ui::testing
