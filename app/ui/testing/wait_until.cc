#include "app/ui/testing/wait_until.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QDeadlineTimer>
#include <QtCore/QEvent>
#include <QtCore/QObject>
#include <QtCore/qtestsupport_core.h>

namespace qm::ui::testing {

bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
  if (condition()) return true;
  return QTest::qWaitFor([&condition] { return condition(); }, static_cast<int>(limit.count()));
}

void runFor(std::chrono::milliseconds span) { QTest::qWait(static_cast<int>(span.count())); }

namespace {

// Counts the events of the work deliverPostedWork hands on, whoever gets
// them.
class PostedWorkSeen final : public QObject {
 public:
  int seen = 0;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    switch (event->type()) {
      case QEvent::LayoutRequest:
      case QEvent::UpdateRequest:
      case QEvent::Paint:
      case QEvent::DeferredDelete: ++seen; break;
      default: break;
    }
    return QObject::eventFilter(watched, event);
  }
};

}  // namespace

void deliverPostedWork() {
  PostedWorkSeen work;
  QCoreApplication::instance()->installEventFilter(&work);
  // A bound, so that a widget that asks for another paint from each of its
  // paints fails its test instead of hanging it.
  for (int round = 0; round < 64; ++round) {
    work.seen = 0;
    QCoreApplication::sendPostedEvents();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    if (work.seen == 0) break;
  }
  QCoreApplication::instance()->removeEventFilter(&work);
}

}  // namespace qm::ui::testing
