#pragma once

// `MainWindow`: the program's one window. Its central widget holds the root
// view and, above it, the window's short messages (SnackBarHost). Title and
// size are the program's to set; the window shows no text of its own.

#include <memory>

#include <QtWidgets/QMainWindow>

#include "app/ui/core/snack_queue.h"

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

 private:
  std::shared_ptr<SnackQueue> snacks_;
  QWidget* root_ = nullptr;
  SnackBarHost* snackBarHost_ = nullptr;
};

}  // namespace qm::ui
