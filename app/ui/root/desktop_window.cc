/*
 * Sizes the main window once, through the host's channel or by its own resize and move, and does
 * two more jobs with Qt event filters. One filter sits on the application and times the window's
 * update requests by delivering them itself. The other sits on the window and swaps its close
 * event for a callback. The sizer's futures are already finished when they are returned.
 */
#include "app/ui/root/desktop_window.h"

#include "app/ui/shell/model/window_frames.h"
#include "platform/log/errors.h"

#include <algorithm>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QWidget>

namespace qm::ui {

Future<void> MainWindowSizer::configureMainWindow() {
  // A repeated call succeeds even when the first one failed, so the first caller alone learns of
  // the failure.
  if (configured_) return makeReadyFuture();
  configured_ = true;
  std::optional<FrameSize> logical;
  GrowInput input;
  const QRect startup = window_.geometry();
  input.startupFrame = FrameRect{double(startup.x()), double(startup.y()), double(startup.width()),
                                 double(startup.height())};
  QScreen* screen = window_.screen();
  if (screen != nullptr) {
    // Qt's screen sizes are already in device-independent pixels.
    logical = FrameSize{double(screen->size().width()), double(screen->size().height())};
    const QRect area = screen->availableGeometry();
    input.windowScreen = FrameRect{double(area.x()), double(area.y()), double(area.width()), double(area.height())};
  } else {
    input.windowScreen = FrameRect{0, 0, kNoScreenSize.width, kNoScreenSize.height};
  }
  input.requested = mainWindowSize(logical);
  if (channel_ != nullptr) {
    // Both limits are lifted before the host is asked, because a window of fixed size could not
    // grow past its maximum. If the host fails, they stay lifted.
    window_.setMinimumSize(0, 0);
    window_.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    const Value size = std::move(ValueMapBuilder()
                                     .set("width", Value(input.requested.width))
                                     .set("height", Value(input.requested.height)))
                           .buildValue();
    if (channel_->invoke(kGrowToMainFrame, size) != ChannelAnswer::success) {
      return makeFailedFuture<void>(std::make_exception_ptr(StateError("the window was not grown to its main frame")));
    }
    window_.setMinimumSize(int(kMainWindowMinimum.width), int(kMainWindowMinimum.height));
    return makeReadyFuture();
  }
  const FrameRect frame = chooseMainFrame(input).frame;
  window_.resize(int(frame.width), int(frame.height));
  // Without a screen the area above is a made-up one at the origin, so the position chosen from it
  // is not applied.
  if (screen != nullptr) window_.move(int(frame.x), int(frame.y));
  window_.setMinimumSize(int(kMainWindowMinimum.width), int(kMainWindowMinimum.height));
  return makeReadyFuture();
}

QtFrameTimingFeed::QtFrameTimingFeed(QWidget& window) : window_(window) {
  clock_.start();
  QCoreApplication::instance()->installEventFilter(this);
}

QtFrameTimingFeed::~QtFrameTimingFeed() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

bool QtFrameTimingFeed::eventFilter(QObject* watched, QEvent* event) {
  if (event->type() == QEvent::Paint && inFrame_ && !firstPaint_) {
    firstPaint_ = clock_.nsecsElapsed() / 1000;
    return false;
  }
  // The event sent below passes through this filter again; `inFrame_` lets it go on to the window
  // instead of being caught without end.
  if (watched != &window_ || event->type() != QEvent::UpdateRequest || inFrame_) return false;
  // The update is handled here, inside the measurement: the window's paint
  // and flush run within its event().
  inFrame_ = true;
  firstPaint_.reset();
  const std::int64_t start = clock_.nsecsElapsed() / 1000;
  QCoreApplication::sendEvent(&window_, event);
  const std::int64_t end = clock_.nsecsElapsed() / 1000;
  inFrame_ = false;
  // A frame that painted nothing counts wholly as build: start 1000 and end 4000 give a build of
  // 3000 and a raster of 0.
  const std::int64_t paint = firstPaint_.value_or(end);
  if (listener_) {
    listener_(FrameTiming{.vsyncStart = start, .buildStart = start, .buildFinish = paint, .rasterStart = paint,
                          .rasterFinish = end});
  }
  return true;
}

CloseToExit::CloseToExit(QWidget& window, std::function<void()> onClose) : onClose_(std::move(onClose)) {
  window.installEventFilter(this);
}

bool CloseToExit::eventFilter(QObject*, QEvent* event) {
  if (event->type() != QEvent::Close) return false;
  // Ignoring the event tells Qt that the close was refused, and returning true keeps the window's
  // own handler from accepting it.
  event->ignore();
  if (onClose_) onClose_();
  return true;
}

}  // namespace qm::ui
