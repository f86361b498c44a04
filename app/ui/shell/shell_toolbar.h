#pragma once

// `ShellToolbar`: the bar across the top of the shell's window, 52 high in
// the `toolbar` colour with a `border` hairline along its bottom. From the
// leading side: the sidebar toggle, back and forward, the pane's section
// with a separator and its title (cut first when room runs short), the
// search box centred between two equal stretches, the agent requests
// button while a request waits, Receive and Send. The window keeps its own
// title bar on this desktop, so the bar needs no room for window buttons.
//
// The content comes from toolbarContent (model/shell_chrome.h), built again
// whenever the shell or the waiting agent requests change; the controls stay
// and take the new texts and states. The view must go before the shell's
// model and the registry.

#include <cstdint>

#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include "app/ui/core/services.h"

class QLabel;
class QPushButton;
class QToolButton;

namespace qm::ui {

class DesktopShellModel;
class ElidedLabel;

// The search box: a painted control of 320 × 30 that looks like a search
// field and takes no typing; a click (or Space with the focus) asks for the
// palette.
class ToolbarSearchBox final : public QAbstractButton {
 public:
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 30;
  explicit ToolbarSearchBox(QWidget* parent = nullptr);
  void setTexts(const QString& text, const QString& keys);
  QString keys() const { return keys_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QString keys_;
};

class ShellToolbar final : public QWidget {
 public:
  static constexpr int kHeight = 52;

  ShellToolbar(DesktopShellModel& shell, Services& services, QWidget* parent = nullptr);
  ~ShellToolbar() override;

  QToolButton* toggleButton() const { return toggle_; }
  QToolButton* backButton() const { return back_; }
  QToolButton* forwardButton() const { return forward_; }
  QLabel* sectionLabel() const { return section_; }
  QLabel* separatorLabel() const { return separator_; }
  ElidedLabel* titleLabel() const { return title_; }
  ToolbarSearchBox* searchBox() const { return search_; }
  QPushButton* agentButton() const { return agents_; }
  QPushButton* receiveButton() const { return receive_; }
  QPushButton* sendButton() const { return send_; }

  // Takes the model's content again.
  void sync();
  // Puts `control` (taken over) where the agent requests button stands; the
  // toolbar's own button stays hidden from then on.
  void useAgentRequestsControl(QWidget* control);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  DesktopShellModel& shell_;
  Services& services_;
  std::uint64_t listener_ = 0;
  ServiceWatch waiting_;
  QToolButton* toggle_ = nullptr;
  QToolButton* back_ = nullptr;
  QToolButton* forward_ = nullptr;
  QLabel* section_ = nullptr;
  QLabel* separator_ = nullptr;
  ElidedLabel* title_ = nullptr;
  ToolbarSearchBox* search_ = nullptr;
  QPushButton* agents_ = nullptr;
  bool ownAgentButton_ = true;
  QPushButton* receive_ = nullptr;
  QPushButton* send_ = nullptr;
};

}  // namespace qm::ui
