#include "app/ui/kit/qt_loop_driver.h"

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QTimer>

#include "platform/async/event_loop.h"

namespace qm::ui {

QtLoopDriver::QtLoopDriver(EventLoop& loop) : loop_(loop), context_(std::make_unique<QObject>()) {
  timer_ = new QTimer(context_.get());
  timer_->setSingleShot(true);
  timer_->setTimerType(Qt::PreciseTimer);
  QObject::connect(timer_, &QTimer::timeout, context_.get(), [this] { pump(); });
  // Work already waiting is owed a pump: setWakeHook calls the hook for it.
  loop_.setWakeHook([this] { requestPump(); });
}

QtLoopDriver::~QtLoopDriver() {
  // After this returns no call of the hook runs; a pump already queued goes
  // with its receiver.
  loop_.setWakeHook(nullptr);
  context_.reset();
}

bool QtLoopDriver::timerArmed() const { return timer_->isActive(); }

void QtLoopDriver::requestPump() {
  if (queued_.exchange(true)) return;
  QMetaObject::invokeMethod(context_.get(), [this] { pump(); }, Qt::QueuedConnection);
}

void QtLoopDriver::pump() {
  queued_.store(false);
  if (pumping_) {
    // A nested Qt event loop inside a task: the running pump goes on when
    // the task returns.
    deferred_ = true;
    return;
  }
  pumping_ = true;
  ++pumps_;
  try {
    loop_.runUntilIdle();
  } catch (...) {
    loop_.reportUncaughtError(std::current_exception());
  }
  pumping_ = false;
  if (deferred_) {
    deferred_ = false;
    requestPump();
  }
  armTimer();
}

void QtLoopDriver::armTimer() {
  const auto deadline = loop_.nextDeadline();
  if (!deadline) {
    timer_->stop();
    return;
  }
  const std::int64_t waitUs = std::max<std::int64_t>(0, (*deadline - loop_.now()).inMicroseconds());
  const std::int64_t waitMs = (waitUs + 999) / 1000;
  timer_->start(static_cast<int>(std::min<std::int64_t>(waitMs, 24LL * 3600 * 1000)));
}

}  // namespace qm::ui
