#pragma once

// `MainWindow`: the program's one window. Its central widget holds the root
// view and, above it, the window's short messages (SnackBarHost). Title and
// size are the program's to set; the window shows no text of its own.
//
// Ctrl+Q closes the window from every screen it shows, the start-up and the
// welcome included, where no menu bar is: its own Quit action answers the
// key, and the menu bar's Quit item, where there is one, is that action, so
// that one action holds the key (two would each leave it to the other). The
// program turns the close into its exit request.

#include <memory>

#include <QtWidgets/QMainWindow>

#include "app/ui/core/snack_queue.h"

class QAction;

namespace qm::ui {

class SnackBarHost;

class MainWindow : public QMainWindow {
 public:
  explicit MainWindow(std::shared_ptr<SnackQueue> snacks, QWidget* parent = nullptr);
  ~MainWindow() override;

  // Shows `content` as the window's root view (the window owns it; an earlier
  // root is deleted).
  void setRoot(QWidget* content);
  QWidget* root() const { return root_; }
  // The widget under the root view and the short messages; window-wide
  // overlays cover it.
  QWidget* surface() const { return centralWidget(); }
  SnackBarHost* snackBarHost() const { return snackBarHost_; }
  const std::shared_ptr<SnackQueue>& snacks() const { return snacks_; }
  // The window's Quit (Ctrl+Q): closes the window. It has no text until a
  // menu shows it.
  QAction* quitAction() const { return quit_; }

 private:
  std::shared_ptr<SnackQueue> snacks_;
  QWidget* root_ = nullptr;
  SnackBarHost* snackBarHost_ = nullptr;
  QAction* quit_ = nullptr;
};

}  // namespace qm::ui
