/*
 * Sets up a window whose central widget holds a replaceable root view, with the message host kept
 * stacked above it.
 */
#include "app/ui/kit/main_window.h"

#include <QtGui/QAction>
#include <QtGui/QKeySequence>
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
  // Reads the member because the parameter was already moved from in the initializer list.
  snackBarHost_ = new SnackBarHost(snacks_, surface);
  quit_ = new QAction(this);
  quit_->setObjectName(QStringLiteral("windowQuit"));
  quit_->setShortcut(QKeySequence(QStringLiteral("Ctrl+Q")));
  // Whichever widget of the window has the focus, as the menu bar's keys.
  quit_->setShortcutContext(Qt::ApplicationShortcut);
  quit_->setMenuRole(QAction::QuitRole);
  // A shortcut fires only once its action is attached to a widget; parentage alone is not enough.
  addAction(quit_);
  connect(quit_, &QAction::triggered, this, [this] { close(); });
}

MainWindow::~MainWindow() = default;

void MainWindow::setRoot(QWidget* content) {
  auto* layout = static_cast<QVBoxLayout*>(surface()->layout());
  if (root_ != nullptr) {
    layout->removeWidget(root_);
    // Deferred to the event loop, so a handler running inside the old root can call this.
    root_->deleteLater();
  }
  root_ = content;
  if (root_ != nullptr) layout->addWidget(root_);
  // A newly parented child stacks on top of its siblings and would otherwise cover the messages.
  snackBarHost_->raise();
}

}  // namespace qm::ui
