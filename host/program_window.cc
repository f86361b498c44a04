#include "host/program_window.h"

#include <cmath>

#include <QtCore/QEvent>
#include <QtGui/QGuiApplication>
#include <QtGui/QScreen>
#include <QtGui/qguiapplication_platform.h>
#include <QtWidgets/QWidget>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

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

xcb_atom_t atomNamed(xcb_connection_t* connection, const char* name) {
  xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
      connection, xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t atom = XCB_ATOM_NONE;
  if (reply != nullptr) atom = reply->atom;
  std::free(reply);
  return atom;
}

// Whether the window manager says (in the root's _NET_SUPPORTED) that it
// activates a window a client asks it to.
bool windowManagerActivates(xcb_connection_t* connection, xcb_window_t root, xcb_atom_t activeWindow) {
  const xcb_atom_t supported = atomNamed(connection, "_NET_SUPPORTED");
  if (supported == XCB_ATOM_NONE || activeWindow == XCB_ATOM_NONE) return false;
  xcb_get_property_reply_t* reply = xcb_get_property_reply(
      connection, xcb_get_property(connection, 0, root, supported, XCB_ATOM_ATOM, 0, 4096), nullptr);
  bool found = false;
  if (reply != nullptr && reply->format == 32) {
    const auto* atoms = static_cast<const xcb_atom_t*>(xcb_get_property_value(reply));
    const int count = xcb_get_property_value_length(reply) / 4;
    for (int i = 0; i < count && !found; ++i) found = atoms[i] == activeWindow;
  }
  std::free(reply);
  return found;
}

// On X11 Qt asks for the keyboard with the time of the last event it saw,
// which is older than the focus change of the program the person clicked
// the link in: the server ignores such a request, and a window manager
// takes it for focus stealing. So the window asks again at the server's
// current time: of the window manager as a pager does (EWMH source 2, an
// action of the person's own: the click on the link), or, with none, of
// the server itself.
void activateOnX11(QWidget& window) {
  auto* x11 = qGuiApp != nullptr ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
  if (x11 == nullptr || x11->connection() == nullptr) return;
  xcb_connection_t* connection = x11->connection();
  const auto id = static_cast<xcb_window_t>(window.winId());
  const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
  const xcb_atom_t activeWindow = atomNamed(connection, "_NET_ACTIVE_WINDOW");
  if (windowManagerActivates(connection, root, activeWindow)) {
    xcb_client_message_event_t request;
    std::memset(&request, 0, sizeof(request));
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = id;
    request.type = activeWindow;
    request.data.data32[0] = 2;
    request.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&request));
  } else {
    xcb_set_input_focus(connection, XCB_INPUT_FOCUS_PARENT, id, XCB_CURRENT_TIME);
  }
  xcb_flush(connection);
}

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
  if (QGuiApplication::platformName() == QStringLiteral("xcb")) activateOnX11(window);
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
