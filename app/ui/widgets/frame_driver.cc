#include "app/ui/widgets/frame_driver.h"

#include <QGraphicsOpacityEffect>
#include <QWidget>

#include <algorithm>
#include <utility>

#include "platform/async/event_loop.h"

namespace qm::ui {

void setWidgetOpacity(QWidget* widget, double opacity) {
  auto* effect = qobject_cast<QGraphicsOpacityEffect*>(widget->graphicsEffect());
  if (!effect) {
    effect = new QGraphicsOpacityEffect(widget);
    widget->setGraphicsEffect(effect);
  }
  effect->setOpacity(opacity);
}

FrameDriver::FrameDriver(QObject* parent, std::function<bool(Duration)> tick) : QObject(parent), tick_(std::move(tick)) {
  setObjectName(QString::fromLatin1(kObjectName));
  timer_.setInterval(16);
  timer_.setTimerType(Qt::PreciseTimer);
  connect(&timer_, &QTimer::timeout, this, [this] {
    if (!tick_(now())) timer_.stop();
  });
}

void FrameDriver::kick() {
  if (!timer_.isActive()) timer_.start();
}

Duration FrameDriver::now() {
  const EventLoop* loop = EventLoop::current();
  return loop ? loop->now() : Duration();
}

}  // namespace qm::ui
