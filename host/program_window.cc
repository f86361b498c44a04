#include "host/program_window.h"

#include <cmath>

#include <QtCore/QEasingCurve>
#include <QtCore/QEvent>
#include <QtCore/QPropertyAnimation>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QScreen>
#include <QtGui/QWindow>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include "app/ui/style/motion.h"
#include "platform/async/future.h"
#include "platform/host/preferences.h"

namespace qm {

namespace {

constexpr int kStartupWidth = 480;
constexpr int kStartupHeight = 250;
// Changes of the frame are saved once they have settled this long.
constexpr int kSaveDelayMs = 500;
// How long the window takes to grow from its start-up frame to its main one.
constexpr int kGrowAnimationMs = 250;

ui::FrameRect frameOf(const QRect& r) { return ui::FrameRect{double(r.x()), double(r.y()), double(r.width()), double(r.height())}; }

QRect qrect(const ui::FrameRect& f) {
  return QRect(int(std::lround(f.x)), int(std::lround(f.y)), int(std::lround(f.width)), int(std::lround(f.height)));
}

bool placesWindows() { return !QGuiApplication::platformName().startsWith(QStringLiteral("wayland")); }

}  // namespace

ProgramWindow::ProgramWindow(QWidget& window, std::function<std::shared_ptr<host::Preferences>()> preferences)
    : window_(&window), preferences_(std::move(preferences)) {
  window.setWindowFlag(Qt::FramelessWindowHint, true);
  window.setFixedSize(kStartupWidth, kStartupHeight);
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, QColor(0x0A, 0x0E, 0x1A));
  window.setPalette(palette);
  if (QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen()) {
    QRect frame(0, 0, kStartupWidth, kStartupHeight);
    frame.moveCenter(screen->availableGeometry().center());
    window.move(frame.topLeft());
  }
  saveTimer_.setSingleShot(true);
  saveTimer_.setInterval(kSaveDelayMs);
  connect(&saveTimer_, &QTimer::timeout, this, [this] { save(); });
  // Presses reach the window's children first; the application filter sees
  // them wherever they land.
  QCoreApplication::instance()->installEventFilter(this);
}

ProgramWindow::~ProgramWindow() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

ui::ChannelAnswer ProgramWindow::invoke(std::string_view method, const Value& arguments) {
  std::optional<ui::FrameSize> size = ui::growRequest(method, arguments);
  if (!size || window_.isNull()) return ui::ChannelAnswer::notImplemented;
  growToMainFrame(*size);
  return ui::ChannelAnswer::success;
}

void ProgramWindow::growToMainFrame(ui::FrameSize size) {
  if (window_.isNull()) return;
  QWidget& window = *window_;
  ui::GrowInput input;
  input.startupFrame = frameOf(window.geometry());
  if (auto store = preferences_ ? preferences_() : nullptr) {
    if (auto text = store->getString(ui::kMainWindowFrameKey)) input.saved = ui::parseSavedFrame(*text);
  }
  input.requested = size;
  for (QScreen* screen : QGuiApplication::screens()) input.screens.push_back(frameOf(screen->availableGeometry()));
  QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  input.windowScreen = screen ? frameOf(screen->availableGeometry()) : ui::FrameRect{0, 0, size.width, size.height};
  input.canPlace = placesWindows();
  const ui::GrowResult result = ui::chooseMainFrame(input);

  grown_ = true;  // from here a press no longer moves the window
  heldAt_.reset();
  window.setMinimumSize(0, 0);
  window.setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
  if (window.windowFlags().testFlag(Qt::FramelessWindowHint)) {
    // The decorations come back on the shown window: QWidget's own way of
    // changing the flags hides the window first, which unmaps it (a flash,
    // and a window manager may place it anew when it maps again).
    const Qt::WindowFlags flags = window.windowFlags() & ~Qt::FramelessWindowHint;
    window.overrideWindowFlags(flags);
    if (QWindow* handle = window.windowHandle()) handle->setFlags(flags);
  }
  const QRect frame = qrect(result.frame);
  const QRect startup = qrect(input.startupFrame);
  // A maximised window and reduced motion take the end frame at once.
  const bool animate = !result.maximised && !ui::motionReduced() && frame != startup;
  if (animate) {
    window.setGeometry(startup);
  } else if (result.applyPosition) {
    window.setGeometry(frame);
  } else {
    window.resize(frame.size());
  }
  if (result.maximised) {
    window.showMaximized();
  } else {
    window.show();
  }
  window.installEventFilter(this);
  if (!animate) return;
  // Where the window may not be placed only its size moves.
  auto* animation = result.applyPosition ? new QPropertyAnimation(&window, "geometry", this)
                                         : new QPropertyAnimation(&window, "size", this);
  animation->setDuration(kGrowAnimationMs);
  animation->setEasingCurve(QEasingCurve::OutCubic);
  if (result.applyPosition) {
    animation->setStartValue(startup);
    animation->setEndValue(frame);
  } else {
    animation->setStartValue(startup.size());
    animation->setEndValue(frame.size());
  }
  growing_ = animation;
  growTarget_ = frame;
  animation->start(QAbstractAnimation::DeleteWhenStopped);
}

bool ProgramWindow::eventFilter(QObject* watched, QEvent* event) {
  if (!activated_ && watched == window_ && event->type() == QEvent::Show) {
    // A window manager activates a new window; with none, nobody does, and
    // until a click the window's shortcuts would do nothing. The platform
    // carries the request out once the window is mapped.
    activated_ = true;
    window_->activateWindow();
  }
  if (!grown_) moveByBackground(watched, event);
  if (grown_ && watched == window_) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::WindowStateChange: saveTimer_.start(); break;
      case QEvent::Close: save(); break;
      default: break;
    }
  }
  return QObject::eventFilter(watched, event);
}

void ProgramWindow::moveByBackground(QObject* watched, QEvent* event) {
  if (window_.isNull()) return;
  const QEvent::Type type = event->type();
  if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease) return;
  auto* widget = qobject_cast<QWidget*>(watched);
  if (widget == nullptr || widget->window() != window_) return;
  auto* mouse = static_cast<QMouseEvent*>(event);
  const QPoint pointer = mouse->globalPosition().toPoint();
  switch (type) {
    case QEvent::MouseButtonPress:
      // Buttons keep their presses. The window system moves the window when
      // a window manager offers it; a bare X server has none, and there the
      // window follows the pointer itself.
      if (mouse->button() != Qt::LeftButton || qobject_cast<QAbstractButton*>(widget) != nullptr) return;
      if (window_->windowHandle() != nullptr && window_->windowHandle()->startSystemMove()) return;
      heldAt_ = pointer - window_->pos();
      break;
    case QEvent::MouseMove:
      if (heldAt_ && mouse->buttons().testFlag(Qt::LeftButton)) window_->move(pointer - *heldAt_);
      break;
    default:
      if (mouse->button() == Qt::LeftButton) heldAt_.reset();
      break;
  }
}

void ProgramWindow::save() {
  saveTimer_.stop();
  if (!grown_ || window_.isNull()) return;
  auto store = preferences_ ? preferences_() : nullptr;
  if (!store) return;
  QWidget& window = *window_;
  // A maximised window keeps the frame it returns to; one still growing,
  // the frame it grows to.
  QRect frame = window.isMaximized() ? window.normalGeometry() : window.geometry();
  if (growing()) frame = placesWindows() ? growTarget_ : QRect(frame.topLeft(), growTarget_.size());
  ui::SavedFrame saved{frameOf(frame), window.isMaximized()};
  Future<void> storing = store->setString(std::string(ui::kMainWindowFrameKey), ui::savedFrameText(saved));
  ignore(storing);
}

}  // namespace qm
