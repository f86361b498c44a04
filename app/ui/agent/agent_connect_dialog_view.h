#pragma once

// The agent connection dialog: for one agent, a list of kinds of agent app
// on the left (the easiest first), the steps for the chosen one on the
// right, and the agent's access key at the bottom, shown masked until the
// owner presses Show. 860 by 600 (less in a smaller pane), over the pane; a
// click outside closes it (or Escape). Its state is `AgentConnectDialog`.
//
// The pieces it is built of are public for the tests: `CopyBlock` (a rounded
// box with a shown text and a copy button that copies another text), `Step`
// (a numbered circle, a title and the views under it), `Tag` (a small
// rounded label) and `Notice` (an icon and a text in the tertiary container
// colours).

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QtWidgets/QFrame>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include "app/agent/agent_records.h"
#include "app/ui/agent/model/agent_connect_dialog.h"
#include "app/ui/core/navigator.h"
#include "app/ui/style/theme_colour.h"
#include "app/ui/theme/color.h"
#include "platform/async/future.h"

class QLabel;
class QPushButton;
class QToolButton;
class QScrollArea;
class QVBoxLayout;

namespace qm::app::agent {
class AgentAccessService;
}

namespace qm::ui {

namespace agent_connect {

class CopyBlock : public QFrame {
 public:
  CopyBlock(const QString& shown, std::string copied, std::function<void(const std::string&)> onCopy,
            const QString& copyLabel, QWidget* parent = nullptr);
  QLabel* shownLabel() const { return shown_; }
  QToolButton* copyButton() const { return button_; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QLabel* shown_;
  QToolButton* button_;
};

class Step : public QWidget {
 public:
  Step(int number, const QString& title, const std::vector<QWidget*>& children, QWidget* parent = nullptr);
  int number() const { return number_; }

 private:
  int number_;
};

class Tag : public QLabel {
 public:
  // In colours looked up in the tag's theme when it paints.
  Tag(const QString& text, ThemeColour background, ThemeColour foreground, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ThemeColour background_;
  ThemeColour foreground_;
};

class Notice : public QFrame {
 public:
  Notice(std::string_view icon, const QString& text, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace agent_connect

class AgentConnectDialogView : public QFrame {
 public:
  static constexpr int kWidth = 860;
  static constexpr int kHeight = 600;
  static constexpr int kListWidth = 240;

  // `close` closes the dialog; `life` (the model's) ends with the view.
  AgentConnectDialogView(std::unique_ptr<AgentConnectDialog> model, std::shared_ptr<Lifetime> life,
                         std::function<void()> close, QWidget* parent = nullptr);
  ~AgentConnectDialogView() override;

  AgentConnectDialog& model() const { return *model_; }
  // The row of a recipe id in the list, the footer's key and its buttons.
  QPushButton* listRow(const std::string& id) const;
  QLabel* keyLabel() const { return key_; }
  QPushButton* showButton() const { return show_; }
  QPushButton* copyKeyButton() const { return copyKey_; }
  QPushButton* doneButton() const { return done_; }
  // The right-hand page as built now.
  QWidget* page() const { return page_; }

 private:
  // The dialog's widgets, in the language in use (`parent` gives the theme).
  void build(QWidget* parent);
  void sync();
  void rebuildPage();
  QWidget* settingsAgent();
  QWidget* anyAgent();
  QWidget* claudeDesktop();
  QWidget* tryStep(int number, bool claude);
  QWidget* text(const std::string& text, bool muted = false);
  agent_connect::CopyBlock* copyBlock(const std::string& shown, const std::string& copied);

  std::shared_ptr<Lifetime> life_;
  std::unique_ptr<AgentConnectDialog> model_;
  std::function<void()> close_;
  bool settingsOpen_ = false;
  std::vector<std::pair<std::string, QPushButton*>> rows_;
  QScrollArea* scroll_ = nullptr;
  QWidget* page_ = nullptr;
  QLabel* key_ = nullptr;
  QPushButton* show_ = nullptr;
  QPushButton* copyKey_ = nullptr;
  QPushButton* done_ = nullptr;
  std::uint64_t listener_ = 0;
  // What the page shows now, so a change of state rebuilds only when needed.
  std::string builtFor_;
};

// What the dialog needs of the program besides the agent.
struct AgentConnectParts {
  Clipboard* clipboard = nullptr;
  FilePanels* files = nullptr;
  std::function<Future<void>(std::string path, crypto::Bytes bytes)> writeFile;
  std::function<bool(const std::string& path)> openFile;
  std::function<std::string()> version;
  SnackHandle snacks;
  std::function<l10n::Formats()> formats;
};

// Shows the dialog for `agent` and its full token over the window of
// `over`; completes when it closes.
Future<void> showAgentConnectDialog(QWidget* over, AgentConnectParts parts,
                                    const app::agent::AgentAccessService& service, app::agent::AgentClientRecord agent,
                                    std::string token);

}  // namespace qm::ui
