#pragma once

// The program's window, shown once and at its main frame from the first
// frame on: the frame saved at the last run when it lies on a present
// screen (maximised when it was), else the main window's working size for
// its screen (window_frames.h) centred on the screen's available area, kept
// on the screen. A window that first showed small and then grew would paint
// its first frames at sizes it never keeps, cutting texts that fit later.
// From the first show on every change of position, size or maximisation is
// saved (coalesced, and at close). Under Wayland a client cannot place its
// windows: only the size is applied and restored (the Qt platform's name
// tells). When first shown, the window asks to be the active one, so that
// the keyboard reaches it at once on a desktop without a window manager too.
// A link another start hands over brings it to the front (bringToFront):
// raised alone it would still leave the keyboard with the window the person
// clicked in, and a minimised window would stay in the taskbar.
//
// The window channel's "growToMainFrame" finds the window already at its
// main frame and leaves it there (the person may have moved it meanwhile);
// called before the first show, it shows the window as above with the size
// it asks for in place of the working size.

#include <QtCore/QObject>
#include <QtCore/QPointer>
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
  // Watches `window`, which is shown by showMainFrame(); `preferences` gives
  // the store once it is open (null before).
  ProgramWindow(QWidget& window, std::function<std::shared_ptr<host::Preferences>()> preferences);
  ~ProgramWindow() override;

  // Shows the window at its main frame (see above); once only, later calls
  // change nothing.
  void showMainFrame();
  // Whether the window has been shown at its main frame.
  bool shown() const { return shown_; }
  // Brings the shown window before the person: shown again when hidden,
  // out of the taskbar when minimised (maximised still when it was), raised
  // above the other windows and asked to be the active one. Before its
  // first show it does nothing: the window comes up in front then.
  void bringToFront();

  ui::ChannelAnswer invoke(std::string_view method, const Value& arguments) override;
  // The channel's call with a size that fits (see above).
  void growToMainFrame(ui::FrameSize size);

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void show(std::optional<ui::FrameSize> requested);
  void save();

  QPointer<QWidget> window_;
  std::function<std::shared_ptr<host::Preferences>()> preferences_;
  QTimer saveTimer_;
  bool shown_ = false;
  // Whether the window asked for the keyboard at its first show.
  bool activated_ = false;
};

}  // namespace qm
