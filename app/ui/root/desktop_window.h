#pragma once

// The desktop side of the window: its size once start-up knows what fills
// it, the frames it reports for the slow-frame log, and its close button
// turned into the application's exit request.

#include <QtCore/QElapsedTimer>
#include <QtCore/QObject>

#include <functional>
#include <optional>

#include "app/ui/root/frame_timing.h"
#include "platform/async/future.h"

class QWidget;

namespace qm::ui {

// Grows the window to the main window's working size (window_frames.h)
// around its centre, kept on its screen, then sets the least size; the work
// is done on the first call only, and the flag is set before anything else,
// so a later call never retries.
class WindowChannel;

class MainWindowSizer {
 public:
  // Without a channel the sizer frames the window itself; with the host's
  // channel it makes the window resizable, asks the host for the main frame
  // ("growToMainFrame": the program's window already shows at it and stays)
  // and then sets the least size. A channel that does not answer the call
  // fails it.
  explicit MainWindowSizer(QWidget& window, WindowChannel* channel = nullptr) : window_(window), channel_(channel) {}
  Future<void> configureMainWindow();
  bool configured() const { return configured_; }

 private:
  QWidget& window_;
  WindowChannel* channel_;
  bool configured_ = false;
};

// The window's frames: from Qt's update request to the end of its paint and
// flush; build ends where the first paint starts.
class QtFrameTimingFeed final : public QObject, public FrameTimingFeed {
 public:
  explicit QtFrameTimingFeed(QWidget& window);
  ~QtFrameTimingFeed() override;
  void setListener(std::function<void(const FrameTiming&)> listener) override { listener_ = std::move(listener); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  QWidget& window_;
  QElapsedTimer clock_;
  bool inFrame_ = false;
  std::optional<std::int64_t> firstPaint_;
  std::function<void(const FrameTiming&)> listener_;
};

// Turns the window's close into `onClose` (the exit request); the window
// stays until the process ends.
class CloseToExit final : public QObject {
 public:
  CloseToExit(QWidget& window, std::function<void()> onClose);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  std::function<void()> onClose_;
};

}  // namespace qm::ui
