/*
 * Turns the default camera's video into a stream of small grey frames. The sink delivers frames on
 * a thread of its own choosing; there they are thinned out and converted, and the grey result is
 * queued to the thread of the source's context object, which puts it on the stream. A shared
 * atomic flag, set by starting and cleared by stopping, decides on both sides whether a frame
 * still counts. Stopping leaves the Qt objects in place for another start, while release() takes
 * them apart for good.
 */
#include "app/ui/qr/camera_frame_source.h"

#include <atomic>
#include <optional>

#include <QtCore/QMetaObject>
#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtMultimedia/QCamera>
#include <QtMultimedia/QCameraDevice>
#include <QtMultimedia/QMediaCaptureSession>
#include <QtMultimedia/QMediaDevices>
#include <QtMultimedia/QVideoFrame>
#include <QtMultimedia/QVideoSink>

#include "app/ui/qr/grey_image.h"
#include "platform/log/errors.h"

namespace qm::ui {

// Reads the brightness straight from the first plane where the format has it there, and goes
// through a QImage for other formats. A frame that is invalid, cannot be mapped or has too small a
// plane gives an empty GreyFrame. The copy is needed because map() is not const; it shares the
// frame's data.
GreyFrame greyFrameOfVideo(const QVideoFrame& frame, int longSide) {
  QVideoFrame mapped(frame);
  if (!mapped.isValid() || !mapped.map(QVideoFrame::ReadOnly)) return GreyFrame{};
  int offset = 0;
  int stride = 1;
  bool luma = true;
  switch (mapped.pixelFormat()) {
    case QVideoFrameFormat::Format_YUV420P:
    case QVideoFrameFormat::Format_YUV422P:
    case QVideoFrameFormat::Format_YV12:
    case QVideoFrameFormat::Format_NV12:
    case QVideoFrameFormat::Format_NV21:
    case QVideoFrameFormat::Format_IMC1:
    case QVideoFrameFormat::Format_IMC2:
    case QVideoFrameFormat::Format_IMC3:
    case QVideoFrameFormat::Format_IMC4:
    case QVideoFrameFormat::Format_Y8:
      break;
    // Packed formats mix brightness and colour bytes. YUYV runs Y U Y V, so brightness is at bytes
    // 0, 2, 4; UYVY runs U Y V Y, so it is at 1, 3, 5. The planar formats above have it at every
    // byte of plane 0.
    case QVideoFrameFormat::Format_YUYV:
      stride = 2;
      break;
    case QVideoFrameFormat::Format_UYVY:
      offset = 1;
      stride = 2;
      break;
    default:
      luma = false;
      break;
  }
  if (!luma) {
    // Unmapped first, since toImage() maps the frame for itself.
    mapped.unmap();
    return greyFrameOf(frame.toImage(), longSide);
  }
  // The plane must hold every row the size says, or it is not read.
  const int width = mapped.width();
  const int height = mapped.height();
  const int bytesPerLine = mapped.bytesPerLine(0);
  GreyFrame grey;
  // The last pixel of a row must lie inside the row: UYVY at 640 wide needs 1 + 639 * 2 + 1 = 1280
  // bytes. The total is reckoned in long long so that a large frame cannot overflow an int.
  if (mapped.bits(0) != nullptr && width > 0 && height > 0 && bytesPerLine >= offset + (width - 1) * stride + 1 &&
      static_cast<long long>(mapped.mappedBytes(0)) >= static_cast<long long>(bytesPerLine) * height) {
    grey = greyFrameOfLuma(mapped.bits(0) + offset, bytesPerLine, stride, width, height, longSide);
  }
  // Only now, as the pointer from bits() is valid just while the frame is mapped.
  mapped.unmap();
  return grey;
}

namespace camera_frame_source_detail {

// Counts the sink's frames on whatever thread the sink calls from.
struct FrameCounter {
  std::atomic<unsigned> seen{0};
  std::atomic<bool> running{false};
};

class CameraFrameSource final : public FrameSource {
 public:
  explicit CameraFrameSource(const QCameraDevice& device)
      : camera_(new QCamera(device)), session_(new QMediaCaptureSession()), sink_(new QVideoSink()),
        context_(new QObject()), counter_(std::make_shared<FrameCounter>()) {
    session_->setCamera(camera_);
    session_->setVideoSink(sink_);
    QPointer<QObject> context(context_);
    std::shared_ptr<FrameCounter> counter = counter_;
    StreamController<GreyFrame>* controller = &controller_;
    // Direct: the conversion runs on the sink's thread, and only the small
    // grey frame crosses to the loop's thread, where the source lives.
    QObject::connect(
        sink_, &QVideoSink::videoFrameChanged, context_,
        [context, counter, controller](const QVideoFrame& frame) {
          if (!counter->running.load()) return;
          // fetch_add returns the count before adding, so the first frame passes, then every
          // kCameraFrameStride-th. Skipped frames cost no conversion.
          if (counter->seen.fetch_add(1) % kCameraFrameStride != 0) return;
          GreyFrame grey = greyFrameOfVideo(frame, kCameraLongSide);
          if (grey.pixels.empty()) return;
          QMetaObject::invokeMethod(
              context.data(),
              [counter, controller, grey = std::move(grey)]() mutable {
                // Asked again, because stop() may have run while this call waited in the queue.
                if (counter->running.load()) controller->add(std::move(grey));
              },
              Qt::QueuedConnection);
        },
        Qt::DirectConnection);
    QObject::connect(camera_, &QCamera::activeChanged, context_, [this](bool active) {
      if (active && pending_) complete();
    });
    QObject::connect(camera_, &QCamera::errorOccurred, context_,
                     [this](QCamera::Error error, const QString& text) { fail(error, text); });
  }

  ~CameraFrameSource() override { release(); }

  Future<void> start() override {
    if (released_) return makeFailedFuture<void>(std::make_exception_ptr(StateError("The camera was released")));
    if (camera_->isActive()) {
      counter_->running.store(true);
      return makeReadyFuture();
    }
    if (!pending_) {
      pending_.emplace();
      camera_->start();
    }
    Future<void> started = pending_->future();
    // The camera may have failed or started inside start().
    if (camera_->error() != QCamera::NoError) {
      fail(camera_->error(), camera_->errorString());
    } else if (camera_->isActive()) {
      complete();
    }
    return started;
  }

  // The flag is cleared first, so frames already queued are dropped. A start still waiting fails;
  // its completer is moved out and pending_ emptied beforehand, so code resumed by the failure
  // finds no start under way.
  Future<void> stop() override {
    counter_->running.store(false);
    if (!released_) camera_->stop();
    if (pending_) {
      Completer<void> waiting = std::move(*pending_);
      pending_.reset();
      waiting.completeError(std::make_exception_ptr(StateError("The camera was stopped while starting")));
    }
    return makeReadyFuture();
  }

  void release() override {
    if (released_) return;
    Future<void> stopping = stop();
    (void)stopping;
    // Set after stop(), which leaves the camera alone once this is true, and before the deletions,
    // so later calls do not touch the deleted camera.
    released_ = true;
    // The session and sink first, so no frame reaches a camera being taken
    // apart; the context last, which drops queued frames.
    session_->setVideoSink(nullptr);
    session_->setCamera(nullptr);
    delete session_;
    delete sink_;
    delete camera_;
    delete context_;
    controller_.close();
  }

  BroadcastStream<GreyFrame> frames() override { return controller_.stream(); }

 private:
  void complete() {
    // Frames are let through before the waiting caller hears of the start.
    counter_->running.store(true);
    Completer<void> waiting = std::move(*pending_);
    pending_.reset();
    waiting.complete();
  }

  // An error after the start has completed has no future to fail; it only halts the frames.
  void fail(QCamera::Error, const QString& text) {
    counter_->running.store(false);
    if (!pending_) return;
    Completer<void> waiting = std::move(*pending_);
    pending_.reset();
    waiting.completeError(std::make_exception_ptr(StateError("The camera did not start: " + text.toStdString())));
  }

  QCamera* camera_;
  QMediaCaptureSession* session_;
  QVideoSink* sink_;
  QObject* context_;
  std::shared_ptr<FrameCounter> counter_;
  StreamController<GreyFrame> controller_;
  std::optional<Completer<void>> pending_;
  bool released_ = false;
};

}  // namespace camera_frame_source_detail

// Null when the system has no default camera, so callers must check. The device is chosen once, at
// this call.
std::shared_ptr<FrameSource> cameraFrameSource() {
  const QCameraDevice device = QMediaDevices::defaultVideoInput();
  if (device.isNull()) return nullptr;
  return std::make_shared<camera_frame_source_detail::CameraFrameSource>(device);
}

}  // namespace qm::ui
