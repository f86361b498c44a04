#include "app/ui/shell/shell_chrome_view.h"

#include <QtWidgets/QVBoxLayout>

#include "app/ui/shell/desktop_shell.h"
#include "app/ui/shell/shell_sidebar.h"
#include "app/ui/shell/shell_toolbar.h"

namespace qm::ui {

namespace {

// The place's one child, filling it.
void fill(QWidget* place, QWidget* child) {
  auto* layout = qobject_cast<QVBoxLayout*>(place->layout());
  if (layout == nullptr) {
    layout = new QVBoxLayout(place);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
  }
  layout->addWidget(child);
}

}  // namespace

ShellChrome installShellChrome(DesktopShell& shell, Services& services, std::function<l10n::Formats()> formats) {
  ShellChrome chrome;
  chrome.toolbar = new ShellToolbar(shell.model(), services, shell.toolbarPlace());
  fill(shell.toolbarPlace(), chrome.toolbar);
  chrome.sidebar = new ShellSidebar(shell.model(), services, std::move(formats), shell.sidebarPlace());
  fill(shell.sidebarPlace(), chrome.sidebar);
  return chrome;
}

}  // namespace qm::ui
