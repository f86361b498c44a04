#pragma once

// The program's window in its two frames. At start it is the start-up window:
// content 480 by 250, not resizable, without decorations (a press anywhere
// moves it: through the window manager's move where there is one, else the
// window follows the pointer until the button goes up), centred on its
// screen's available area. The window channel's "growToMainFrame" turns it
// into the main window: the frame saved at the last run when it lies on a
// present screen, else the asked size around the start-up frame's centre,
// kept on the screen; from then on every change of position, size or
// maximisation is saved (coalesced, and at close). The start-up frame is
// never saved. Under Wayland a client cannot place its windows: only the size
// is applied and restored (the Qt platform's name tells). The window moves
// from the start-up frame to the main one with an animation, or takes it at
// once when motion is reduced or the window is maximised. When first shown,
// the window asks to be the active one, so that the keyboard reaches it at
// once on a desktop without a window manager too.

#include <QtCore/QAbstractAnimation>
#include <QtCore/QObject>
#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtCore/QTimer>

#include <functional>
#include <memory>
#include <optional>

#include "app/ui/shell/model/window_frames.h"

class QWidget;

namespace qm::host {
class Preferences;
}

namespace qm {

class ProgramWindow final : public QObject, public ui::WindowChannel {
 public:
  // Makes `window` the start-up window; `preferences` gives the store once
  // it is open (null before).
  ProgramWindow(QWidget& window, std::function<std::shared_ptr<host::Preferences>()> preferences);
  ~ProgramWindow() override;

  ui::ChannelAnswer invoke(std::string_view method, const Value& arguments) override;
  // Grows the window to its main frame (see above).
  void growToMainFrame(ui::FrameSize size);
  bool grown() const { return grown_; }
  // Whether the window is still on its way to the main frame.
  bool growing() const { return !growing_.isNull(); }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void save();
  // Moves the start-up window by a press on it and the drag that follows.
  void moveByBackground(QObject* watched, QEvent* event);

  QPointer<QWidget> window_;
  std::function<std::shared_ptr<host::Preferences>()> preferences_;
  QTimer saveTimer_;
  QPointer<QAbstractAnimation> growing_;
  QRect growTarget_;
  // Where the pointer held the window when it follows the pointer itself.
  std::optional<QPoint> heldAt_;
  bool grown_ = false;
  // Whether the window asked for the keyboard at its first show.
  bool activated_ = false;
};

}  // namespace qm
