#pragma once

// The shell's menu bar: the five menus of the model (shell_commands.h) as
// QActions of a QMenuBar, each command's action carrying every key sequence
// of its row, so the menu bar is the only place that binds keys. The items
// the desktop usually provides are built here: About (the caller's dialog),
// Quit (Ctrl+Q: the window's own Quit action where it has one, else the
// caller's exit request), Full Screen (F11), Minimize
// (Ctrl+M) and Maximize (maximise or restore). Labels are read again on
// every redraw of the shell and every language change, and each command's
// item is enabled only while the shell offers it now.

#include <QtCore/QObject>
#include <QtCore/QPointer>
#include <QtWidgets/QMenu>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/ui/shell/model/shell_commands.h"

class QAction;
class QMenu;
class QMenuBar;
class QWidget;

namespace qm::ui {

class DesktopShellModel;

struct ShellWindowItems {
  // The window the provided items act on.
  QWidget* window = nullptr;
  std::function<void()> about;
  std::function<void()> quit;
  // The window's own Quit action, which answers Ctrl+Q on every screen:
  // where given, the menu shows it as its Quit item (and `quit` is not
  // called), so that no second action holds the key.
  QAction* quitAction = nullptr;
};

class ShellMenuBar final : public QObject {
 public:
  // Fills `bar` (emptied first) from `model`.
  ShellMenuBar(QMenuBar& bar, DesktopShellModel& model, ShellWindowItems items);
  ~ShellMenuBar() override;

  // Reads every label again from the model's current catalogue, and
  // enables each command's item as the model offers it now.
  void relabel();
  // Every action of the bar, menus' own actions excluded.
  const std::vector<QAction*>& actions() const { return actions_; }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  struct Labelled {
    QAction* action;
    std::function<std::string()> label;
    // The shell's command the item runs, enabled while the shell offers it.
    std::optional<ShellCmd> cmd = std::nullopt;
  };

  QMenuBar& bar_;
  DesktopShellModel& model_;
  ShellWindowItems items_;
  std::vector<QPointer<QMenu>> menus_;
  std::vector<QAction*> actions_;
  std::vector<Labelled> labels_;
  std::uint64_t listener_ = 0;
};

}  // namespace qm::ui
