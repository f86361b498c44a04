#pragma once

// `DesktopShell`: the thin view of the desktop shell's model. Top to bottom:
// the toolbar's place, the slot of the banner shown when the application is
// in use elsewhere, then a row of the sidebar's place and the pane area.
// The pane area keeps one NavigatorView per built pane in a stacked widget,
// in the order first built; the hidden ones keep their stacks and take no
// input. The whole is painted in the desktop `background` colour.
//
// The content takes the keyboard focus when first shown and binds no keys:
// every shortcut is an action of the menu bar (shell_menu_bar.h).
//
// The view must go before its model.

#include <QtWidgets/QWidget>

#include <cstdint>
#include <map>
#include <string>

class QStackedWidget;

namespace qm::ui {

class DesktopShellModel;
class NavigatorView;

class DesktopShell final : public QWidget {
 public:
  explicit DesktopShell(DesktopShellModel& model, QWidget* parent = nullptr);
  ~DesktopShell() override;

  DesktopShellModel& model() { return model_; }
  QWidget* toolbarPlace() const { return toolbarPlace_; }
  QWidget* bannerSlot() const { return bannerSlot_; }
  QWidget* sidebarPlace() const { return sidebarPlace_; }
  QStackedWidget* paneArea() const { return paneArea_; }
  // The view of a built pane, or null.
  NavigatorView* paneView(const std::string& key) const;
  // Renders the model and everything over it again (after a change the
  // model does not announce, such as the language).
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  void sync();

  DesktopShellModel& model_;
  QWidget* toolbarPlace_ = nullptr;
  QWidget* bannerSlot_ = nullptr;
  QWidget* sidebarPlace_ = nullptr;
  QStackedWidget* paneArea_ = nullptr;
  std::map<std::string, NavigatorView*> views_;
  std::uint64_t listener_ = 0;
  bool focused_ = false;
};

}  // namespace qm::ui
