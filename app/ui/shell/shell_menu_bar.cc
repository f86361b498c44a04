/*
 * Builds the menus once from what the model lists, then keeps only their words and enabled state
 * current. The constructor creates an action for each offered item and records it with a function
 * that fetches its label. relabel() runs those functions at the end of construction, on each
 * notice from the model, and when the event filter sees a language change. Commands or groups
 * added to the model later do not appear in a bar already built.
 */
#include "app/ui/shell/shell_menu_bar.h"

#include <QtCore/QEvent>
#include <QtGui/QAction>
#include <QtGui/QKeySequence>
#include <QtWidgets/QMenu>
#include <QtWidgets/QMenuBar>
#include <QtWidgets/QWidget>

#include "app/l10n/app_localizations.h"
#include "app/ui/shell/model/desktop_shell_model.h"

namespace qm::ui {

namespace {

QString qtext(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// The bar is the parent, so this object goes with it at the latest; the model must still exist
// then, because the destructor calls it.
ShellMenuBar::ShellMenuBar(QMenuBar& bar, DesktopShellModel& model, ShellWindowItems items)
    : QObject(&bar), bar_(bar), model_(model), items_(std::move(items)) {
  bar_.clear();
  const l10n::Catalogue catalogue = model_.catalogue();
  std::vector<ShellCommand> commands = model_.commands(catalogue);
  const std::vector<ShellMenu> menus = model_.menus(catalogue);
  // The pointer leads into the local `commands`, so it must not be kept beyond the constructor.
  auto commandOf = [&](ShellCmd cmd) -> ShellCommand* {
    for (auto& c : commands) {
      if (c.cmd == cmd) return &c;
    }
    return nullptr;
  };
  // Menu titles are read again by their place.
  const std::size_t menuCount = menus.size();
  for (std::size_t m = 0; m < menuCount; ++m) {
    QMenu* menu = bar_.addMenu(qtext(menus[m].title));
    // Pushed once per model menu, even one that ends up hidden, so that index m here stays index m
    // in the model's list for relabel().
    menus_.push_back(menu);
    bool first = true;
    for (const auto& group : menus[m].groups) {
      if (!first) menu->addSeparator();
      first = false;
      for (const ShellMenuItem& item : group) {
        // An item with no `provided` value compares unequal to quit, so command items never take
        // this path.
        const bool windowQuit = item.provided == ProvidedItem::quit && items_.quitAction != nullptr;
        // A new action belongs to its menu and is deleted with it; the window's Quit action is
        // merely shown there and keeps its owner. The text stays empty until relabel().
        QAction* action = windowQuit ? items_.quitAction : menu->addAction(QString());
        if (windowQuit) menu->addAction(action);
        std::function<std::string()> label;
        QList<QKeySequence> keys;
        if (item.cmd) {
          ShellCommand* command = commandOf(*item.cmd);
          if (command == nullptr) {
            // The action is already in the menu; deleting it takes it out again, and skipping the
            // rest keeps a dangling pointer out of `actions_` and `labels_`.
            delete action;
            continue;
          }
          for (const auto& s : command->shortcuts) keys.push_back(QKeySequence::fromString(qtext(s)));
          // The function is copied, since `commands` ends with the constructor.
          connect(action, &QAction::triggered, this, [fn = command->action] { fn(); });
          label = [this, cmd = *item.cmd] { return shellCommandLabel(model_.catalogue(), cmd); };
        } else if (item.provided) {
          QWidget* window = items_.window;
          switch (*item.provided) {
            case ProvidedItem::about:
              label = [this] { return l10n::AppLocalizations(model_.catalogue()).menuAbout(); };
              connect(action, &QAction::triggered, this, [this] { if (items_.about) items_.about(); });
              break;
            case ProvidedItem::quit:
              label = [this] { return l10n::AppLocalizations(model_.catalogue()).menuQuit(); };
              keys.push_back(QKeySequence(QStringLiteral("Ctrl+Q")));
              action->setMenuRole(QAction::QuitRole);
              // The window's own action gets no handler here, so `items_.quit` is not run on top
              // of what that action already does.
              if (!windowQuit) connect(action, &QAction::triggered, this, [this] { if (items_.quit) items_.quit(); });
              break;
            case ProvidedItem::toggleFullScreen:
              label = [this] { return l10n::AppLocalizations(model_.catalogue()).menuFullScreen(); };
              keys.push_back(QKeySequence(QStringLiteral("F11")));
              connect(action, &QAction::triggered, this, [window] {
                if (window == nullptr) return;
                // The state is read at each trigger: a full-screen window goes back to normal, any
                // other fills the screen.
                window->isFullScreen() ? window->showNormal() : window->showFullScreen();
              });
              break;
            case ProvidedItem::minimize:
              label = [this] { return l10n::AppLocalizations(model_.catalogue()).menuMinimize(); };
              keys.push_back(QKeySequence(QStringLiteral("Ctrl+M")));
              connect(action, &QAction::triggered, this, [window] {
                if (window != nullptr) window->showMinimized();
              });
              break;
            case ProvidedItem::zoom:
              label = [this] { return l10n::AppLocalizations(model_.catalogue()).menuMaximize(); };
              connect(action, &QAction::triggered, this, [window] {
                if (window == nullptr) return;
                window->isMaximized() ? window->showNormal() : window->showMaximized();
              });
              break;
          }
        } else if (item.checkForUpdates) {
          label = [this] { return l10n::AppLocalizations(model_.catalogue()).menuCheckForUpdates(); };
          connect(action, &QAction::triggered, this, [this] { ignore(model_.checkForUpdates()); });
        } else {
          delete action;
          continue;
        }
        // This replaces any shortcuts the action had, including those of the window's Quit action;
        // an empty list, as for About, leaves none.
        action->setShortcuts(keys);
        // The whole window answers the keys, whichever widget has the focus.
        action->setShortcutContext(Qt::ApplicationShortcut);
        actions_.push_back(action);
        labels_.push_back(Labelled{action, std::move(label), item.cmd});
      }
    }
    // A menu with nothing offered would open on nothing.
    menu->menuAction()->setVisible(!menu->isEmpty());
  }
  if (items_.window != nullptr) {
    // Held by the window too, the actions keep their keys even when the menu bar is hidden.
    for (QAction* action : actions_) items_.window->addAction(action);
  }
  relabel();
  bar_.installEventFilter(this);
  listener_ = model_.addListener([this] { relabel(); });
}

ShellMenuBar::~ShellMenuBar() {
  // First, so that no notice can reach relabel() once the menus are being deleted. A menu the bar
  // has already destroyed reads as null through its QPointer, and deleting null does nothing.
  model_.removeListener(listener_);
  // The menus go with the shell; their actions leave the window with them.
  for (const QPointer<QMenu>& menu : menus_) delete menu.data();
}

void ShellMenuBar::relabel() {
  const l10n::Catalogue catalogue = model_.catalogue();
  const std::vector<ShellMenu> menus = model_.menus(catalogue);
  // Titles are matched by place, so the model must keep its menu order; stopping at the shorter
  // list guards against a changed count.
  for (std::size_t m = 0; m < menus_.size() && m < menus.size(); ++m) menus_[m]->setTitle(qtext(menus[m].title));
  for (const auto& l : labels_) {
    l.action->setText(qtext(l.label()));
    // An item the shell does not offer now (a new wallet while no wallet can
    // be listed) is shown unavailable, and its keys do nothing.
    if (l.cmd) l.action->setEnabled(model_.offersNow(*l.cmd));
  }
}

bool ShellMenuBar::eventFilter(QObject* watched, QEvent* event) {
  // The event is only observed: the base filter returns false, so the bar still handles it itself.
  if (watched == &bar_ && event->type() == QEvent::LanguageChange) relabel();
  return QObject::eventFilter(watched, event);
}

}  // namespace qm::ui
