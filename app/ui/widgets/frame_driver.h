#pragma once

// `FrameDriver`: asks for frames for an animated view while its model moves.
// Each frame reads the loop's clock and hands the time to the view's tick,
// which answers whether it still moves; the driver stops when it does not
// and starts again on `kick`. Tests call the view's own time setter instead
// and never wait for a frame.

#include <QObject>
#include <QTimer>

#include <functional>

#include "platform/log/duration.h"

class QWidget;

namespace qm::ui {

// Draws `widget` and its children at `opacity` (an effect kept on it).
void setWidgetOpacity(QWidget* widget, double opacity);

class FrameDriver : public QObject {
 public:
  // Every driver's object name (the screenshot program waits for them).
  static constexpr const char* kObjectName = "qmFrameDriver";

  // `tick(now)` moves the model to `now`, repaints, and says whether frames
  // are still needed.
  FrameDriver(QObject* parent, std::function<bool(Duration)> tick);

  // Frames are needed again (an animation started).
  void kick();
  bool active() const { return timer_.isActive(); }

  // The user-interface loop's monotonic time (zero without a loop).
  static Duration now();

 private:
  std::function<bool(Duration)> tick_;
  QTimer timer_;
};

}  // namespace qm::ui
