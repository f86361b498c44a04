#pragma once

// `AgentAccessView`: the agent access settings page over `AgentAccessScreen`:
// the switch, the problem and paused cards, the agent wallet, the agents
// with their levels, and the limits. A thin view: it shows the model's state
// and hands every input to it. Its pieces `Section` (a titled card with an
// optional trailing row) and `LimitRow` (label, field with a suffix, hint)
// are public for the tests.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/agent/model/agent_access_screen.h"
#include "app/ui/core/navigator.h"
#include "platform/async/future.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QVBoxLayout;

namespace qm::ui {

class SettingsPage;

namespace agent_access {

class Section : public QWidget {
 public:
  // `trailing` (taken over; may be null) stands at the end of the title line.
  Section(const QString& title, QWidget* trailing, QWidget* parent = nullptr);
  QVBoxLayout* body() const { return body_; }
  QString title() const { return title_; }

 private:
  QString title_;
  QVBoxLayout* body_;
};

class LimitRow : public QWidget {
 public:
  static constexpr int kLabelWidth = 200;
  static constexpr int kFieldWidth = 150;
  static constexpr int kSuffixWidth = 40;
  // The suffix's place is at least kSuffixWidth wide and as wide as
  // `suffixRoom` needs (the widest suffix of the rows it lines up with).
  LimitRow(const QString& label, const QString& suffix, const QString& suffixRoom, const QString& hint,
           std::function<void(const std::string&)> edited, QWidget* parent = nullptr);
  QLineEdit* field() const { return field_; }
  // Shows `text` unless the owner is typing in the field.
  void show(const std::string& text);

 private:
  QLineEdit* field_;
  std::function<void(const std::string&)> edited_;
};

}  // namespace agent_access

class AgentAccessView : public QWidget {
 public:
  AgentAccessView(std::unique_ptr<AgentAccessScreen> model, std::function<l10n::Formats()> formats,
                  QWidget* parent = nullptr);
  ~AgentAccessView() override;

  AgentAccessScreen& model() const { return *model_; }
  QCheckBox* enabledSwitch() const { return switch_; }
  QWidget* offCard() const { return offCard_; }
  QWidget* problemCard() const { return problem_; }
  QWidget* pausedCard() const { return paused_; }
  agent_access::Section* walletSection() const { return wallet_; }
  agent_access::Section* agentsSection() const { return agents_; }
  agent_access::Section* limitsSection() const { return limits_; }
  agent_access::LimitRow* limitRow(AgentAccessScreen::Field field) const;
  QPushButton* saveButton() const { return save_; }
  QPushButton* pauseAllButton() const { return pauseAll_; }
  QPushButton* addAgentButton() const { return addAgent_; }
  QLabel* endpointLabel() const { return endpoint_; }

 private:
  void sync();
  void rebuildWallet();
  void rebuildClients();

  std::unique_ptr<AgentAccessScreen> model_;
  std::function<l10n::Formats()> formats_;
  std::uint64_t listener_ = 0;
  SettingsPage* page_ = nullptr;
  QCheckBox* switch_ = nullptr;
  QWidget* offCard_ = nullptr;
  QWidget* on_ = nullptr;
  QWidget* problem_ = nullptr;
  QLabel* problemTitle_ = nullptr;
  QWidget* paused_ = nullptr;
  agent_access::Section* wallet_ = nullptr;
  QWidget* walletBody_ = nullptr;
  // What the wallet section was made for, and its texts as written: a
  // change of the texts alone (a balance) is written in place.
  std::string walletBuiltFor_;
  std::string walletWritten_;
  QLabel* walletUses_ = nullptr;
  QComboBox* walletChoice_ = nullptr;
  agent_access::Section* agents_ = nullptr;
  QPushButton* pauseAll_ = nullptr;
  QLabel* endpoint_ = nullptr;
  QWidget* clients_ = nullptr;
  std::string clientsBuiltFor_;
  QPushButton* addAgent_ = nullptr;
  agent_access::Section* limits_ = nullptr;
  std::vector<std::pair<AgentAccessScreen::Field, agent_access::LimitRow*>> rows_;
  std::vector<std::pair<app::AgentRecipients, QRadioButton*>> tiles_;
  QCheckBox* askAboveOn_ = nullptr;
  QLineEdit* askAbove_ = nullptr;
  QCheckBox* askFirstOn_ = nullptr;
  QPushButton* save_ = nullptr;
};

// The add-an-agent dialog over `navigator`'s pane: a name and a level; none
// when cancelled or dismissed.
Future<std::optional<AgentAccessAddAnswer>> askAddAgentOn(Navigator& navigator, std::function<l10n::Formats()> formats);

}  // namespace qm::ui
