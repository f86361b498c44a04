#include "app/ui/kit/main_window.h"

#include <QtWidgets/QBoxLayout>

#include "app/ui/kit/snack_bar_host.h"

namespace qm::ui {

MainWindow::MainWindow(std::shared_ptr<SnackQueue> snacks, QWidget* parent)
    : QMainWindow(parent), snacks_(std::move(snacks)) {
  auto* surface = new QWidget(this);
  auto* layout = new QVBoxLayout(surface);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  setCentralWidget(surface);
  snackBarHost_ = new SnackBarHost(snacks_, surface);
}

MainWindow::~MainWindow() = default;

void MainWindow::setRoot(QWidget* content) {
  auto* layout = static_cast<QVBoxLayout*>(surface()->layout());
  if (root_ != nullptr) {
    layout->removeWidget(root_);
    root_->deleteLater();
  }
  root_ = content;
  if (root_ != nullptr) layout->addWidget(root_);
  snackBarHost_->raise();
}

}  // namespace qm::ui
