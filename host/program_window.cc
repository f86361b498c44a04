#include "host/program_window.h"

#include <cmath>

#include <QtCore/QEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtWidgets/QWidget>

#include "platform/async/future.h"
#include "platform/host/preferences.h"

namespace qm {

namespace {

// Changes of the frame are saved once they have settled this long.
constexpr int kSaveDelayMs = 500;

ui::FrameRect frameOf(const QRect& r) { return ui::FrameRect{double(r.x()), double(r.y()), double(r.width()), double(r.height())}; }

QRect qrect(const ui::FrameRect& f) {
  return QRect(int(std::lround(f.x)), int(std::lround(f.y)), int(std::lround(f.width)), int(std::lround(f.height)));
}

bool placesWindows() { return !QGuiApplication::platformName().startsWith(QStringLiteral("wayland")); }

}  // namespace

ProgramWindow::ProgramWindow(QWidget& window, std::function<std::shared_ptr<host::Preferences>()> preferences)
    : window_(&window), preferences_(std::move(preferences)) {
  // What shows before the root view has painted.
  QPalette palette = window.palette();
  palette.setColor(QPalette::Window, QColor(0x0A, 0x0E, 0x1A));
  window.setPalette(palette);
  saveTimer_.setSingleShot(true);
  saveTimer_.setInterval(kSaveDelayMs);
  connect(&saveTimer_, &QTimer::timeout, this, [this] { save(); });
  window.installEventFilter(this);
}

ProgramWindow::~ProgramWindow() {
  if (!window_.isNull()) window_->removeEventFilter(this);
}

void ProgramWindow::showMainFrame() { show(std::nullopt); }

ui::ChannelAnswer ProgramWindow::invoke(std::string_view method, const Value& arguments) {
  std::optional<ui::FrameSize> size = ui::growRequest(method, arguments);
  if (!size || window_.isNull()) return ui::ChannelAnswer::notImplemented;
  growToMainFrame(*size);
  return ui::ChannelAnswer::success;
}

void ProgramWindow::growToMainFrame(ui::FrameSize size) { show(size); }

void ProgramWindow::bringToFront() {
  if (!shown_ || window_.isNull()) return;
  QWidget& window = *window_;
  // Out of the taskbar into the state it had: a window minimised from
  // maximised comes back maximised.
  if (window.isMinimized()) window.setWindowState(window.windowState() & ~Qt::WindowMinimized);
  if (!window.isVisible()) window.show();
  window.raise();
  window.activateWindow();
}

void ProgramWindow::show(std::optional<ui::FrameSize> requested) {
  if (shown_ || window_.isNull()) return;
  QWidget& window = *window_;
  QScreen* screen = window.screen() ? window.screen() : QGuiApplication::primaryScreen();
  ui::GrowInput input;
  if (auto store = preferences_ ? preferences_() : nullptr) {
    if (auto text = store->getString(ui::kMainWindowFrameKey)) input.saved = ui::parseSavedFrame(*text);
  }
  std::optional<ui::FrameSize> logical;
  if (screen != nullptr) {
    // Qt's screen sizes are already in device-independent pixels.
    logical = ui::FrameSize{double(screen->size().width()), double(screen->size().height())};
    input.windowScreen = frameOf(screen->availableGeometry());
  } else {
    input.windowScreen = ui::FrameRect{0, 0, ui::kNoScreenSize.width, ui::kNoScreenSize.height};
  }
  input.requested = requested.value_or(ui::mainWindowSize(logical));
  // Nothing has shown yet: the frame is centred on the screen's available
  // area, the centre of an empty frame there.
  input.startupFrame = ui::FrameRect{input.windowScreen.centreX(), input.windowScreen.centreY(), 0, 0};
  for (QScreen* present : QGuiApplication::screens()) input.screens.push_back(frameOf(present->availableGeometry()));
  input.canPlace = placesWindows();
  const ui::GrowResult result = ui::chooseMainFrame(input);

  shown_ = true;  // from here every change of the frame is saved
  const QRect frame = qrect(result.frame);
  if (result.applyPosition) {
    window.setGeometry(frame);
  } else {
    window.resize(frame.size());
  }
  if (result.maximised) {
    window.showMaximized();
  } else {
    window.show();
  }
}

bool ProgramWindow::eventFilter(QObject* watched, QEvent* event) {
  if (watched != window_) return QObject::eventFilter(watched, event);
  if (!activated_ && event->type() == QEvent::Show) {
    // A window manager activates a new window; with none, nobody does, and
    // until a click the window's shortcuts would do nothing. The platform
    // carries the request out once the window is mapped.
    activated_ = true;
    window_->activateWindow();
  }
  if (shown_) {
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

void ProgramWindow::save() {
  saveTimer_.stop();
  if (!shown_ || window_.isNull()) return;
  auto store = preferences_ ? preferences_() : nullptr;
  if (!store) return;
  QWidget& window = *window_;
  // A maximised window keeps the frame it returns to.
  const QRect frame = window.isMaximized() ? window.normalGeometry() : window.geometry();
  ui::SavedFrame saved{frameOf(frame), window.isMaximized()};
  Future<void> storing = store->setString(std::string(ui::kMainWindowFrameKey), ui::savedFrameText(saved));
  ignore(storing);
}

}  // namespace qm
