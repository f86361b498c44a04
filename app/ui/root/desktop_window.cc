#include "app/ui/root/desktop_window.h"

#include <algorithm>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtGui/QScreen>
#include <QtWidgets/QWidget>

namespace qm::ui {

WindowSize mainWindowSize(std::optional<WindowSize> display) {
  if (!display || display->width <= 0 || display->height <= 0) return WindowSize{1280, 820};
  const int width = std::clamp(static_cast<int>(display->width * 0.9), 960, 1280);
  const int height = std::clamp(static_cast<int>(display->height * 0.8), 600, 820);
  return WindowSize{width, height};
}

Future<void> MainWindowSizer::configureMainWindow() {
  if (configured_) return makeReadyFuture();
  configured_ = true;
  std::optional<WindowSize> display;
  if (QScreen* screen = window_.screen()) {
    const QRect available = screen->availableGeometry();
    display = WindowSize{available.width(), available.height()};
  }
  const WindowSize size = mainWindowSize(display);
  const QPoint centre = window_.geometry().center();
  window_.setMinimumSize(960, 600);
  window_.resize(size.width, size.height);
  QRect frame = window_.geometry();
  frame.moveCenter(centre);
  if (QScreen* screen = window_.screen()) {
    // Kept on the screen.
    const QRect available = screen->availableGeometry();
    frame.moveLeft(std::clamp(frame.left(), available.left(), std::max(available.left(), available.right() - frame.width())));
    frame.moveTop(std::clamp(frame.top(), available.top(), std::max(available.top(), available.bottom() - frame.height())));
  }
  window_.move(frame.topLeft());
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
  if (watched != &window_ || event->type() != QEvent::UpdateRequest || inFrame_) return false;
  // The update is handled here, inside the measurement: the window's paint
  // and flush run within its event().
  inFrame_ = true;
  firstPaint_.reset();
  const std::int64_t start = clock_.nsecsElapsed() / 1000;
  QCoreApplication::sendEvent(&window_, event);
  const std::int64_t end = clock_.nsecsElapsed() / 1000;
  inFrame_ = false;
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
  event->ignore();
  if (onClose_) onClose_();
  return true;
}

}  // namespace qm::ui
