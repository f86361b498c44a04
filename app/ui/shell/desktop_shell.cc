/*
 * Lays out the window's content and keeps it in step with the model. The constructor builds the
 * fixed places, registers its callbacks and then runs `sync` once by hand, so the first display
 * and later changes take the same path. Pane views are made when the model first lists a pane as
 * built, and stay in `views_` until the model says that the pane is going. Both callbacks capture
 * the view, so the destructor takes them back from the model, which must still be alive then.
 */
#include "app/ui/shell/desktop_shell.h"

#include <QtGui/QPainter>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QVBoxLayout>

#include "app/ui/kit/navigator_view.h"
#include "app/ui/shell/model/desktop_shell_model.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/theme/desktop_tokens.h"

namespace qm::ui {

namespace {

// The places the toolbar and the sidebar take until they are built.
constexpr int kToolbarHeight = 52;
constexpr int kSidebarWidth = 236;

}  // namespace

DesktopShell::DesktopShell(DesktopShellModel& model, QWidget* parent) : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("desktopShell"));
  setFocusPolicy(Qt::StrongFocus);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  toolbarPlace_ = new QWidget(this);
  toolbarPlace_->setObjectName(QStringLiteral("shellToolbarPlace"));
  toolbarPlace_->setFixedHeight(kToolbarHeight);
  bannerSlot_ = new QWidget(this);
  bannerSlot_->setObjectName(QStringLiteral("shellBannerSlot"));
  auto* bannerLayout = new QVBoxLayout(bannerSlot_);
  bannerLayout->setContentsMargins(0, 0, 0, 0);
  auto* row = new QHBoxLayout();
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  sidebarPlace_ = new QWidget(this);
  sidebarPlace_->setObjectName(QStringLiteral("shellSidebarPlace"));
  sidebarPlace_->setFixedWidth(kSidebarWidth);
  paneArea_ = new QStackedWidget(this);
  paneArea_->setObjectName(QStringLiteral("shellPaneArea"));
  row->addWidget(sidebarPlace_);
  row->addWidget(paneArea_, 1);
  column->addWidget(toolbarPlace_);
  column->addWidget(bannerSlot_);
  column->addLayout(row, 1);

  // Deleting the view also takes it out of the stacked widget. The map entry goes with it, so
  // `paneView` returns no dangling pointer and a pane built again gets a new view.
  model_.setPaneRemoving([this](const std::string& key) {
    auto it = views_.find(key);
    if (it == views_.end()) return;
    delete it->second;
    views_.erase(it);
  });
  listener_ = model_.addListener([this] { sync(); });
  sync();
}

DesktopShell::~DesktopShell() {
  model_.removeListener(listener_);
  model_.setPaneRemoving(nullptr);
}

NavigatorView* DesktopShell::paneView(const std::string& key) const {
  auto it = views_.find(key);
  return it == views_.end() ? nullptr : it->second;
}

void DesktopShell::refresh() {
  // The model's listeners (this view among them) take the new language.
  model_.relabel();
}

// Runs after every announced change, so panes that already have a view are skipped and keep it.
void DesktopShell::sync() {
  for (const std::string& key : model_.paneKeys()) {
    if (views_.count(key) != 0) continue;
    auto* view = new NavigatorView(*model_.builtPane(key), paneArea_);
    paneArea_->addWidget(view);
    views_[key] = view;
  }
  // While the current pane has no view, the page shown before stays.
  if (NavigatorView* current = paneView(model_.currentKey())) paneArea_->setCurrentWidget(current);
  sidebarPlace_->setVisible(model_.sidebarVisible());
  // The content takes the focus, so a screen reader names it after the pane.
  const auto [section, title] = model_.titleFor(model_.catalogue(), model_.currentKey());
  setAccessibleName(QString::fromStdString(title));
  model_.markShownWalletSeen();
  update();
}

void DesktopShell::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), qcolor(DesktopTokens::of(*themeOf(this)).background));
}

void DesktopShell::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Only the first show takes the focus; a window hidden and shown again leaves it where it was.
  if (focused_) return;
  focused_ = true;
  setFocus(Qt::OtherFocusReason);
}

}  // namespace qm::ui
