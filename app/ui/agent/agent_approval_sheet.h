#pragma once

// `AgentApprovalSheet`: the modal sheet in which the owner answers one agent
// payment that waits for a yes or no: who asks, from which wallet and why,
// the countdown to the answer-by time, the payee card with the amount, the
// agent's reason, the note the payee would see, three meters (today, this
// week, this hour) and four actions. Drawn from `AgentApprovalSheetModel`.
//
// While open it redraws once a second on the loop's clock, and closes
// itself, without an answer, as soon as its request has been answered
// elsewhere or its answer-by time has passed. "Decide later" closes it and
// leaves the request waiting; the other three answer and close. A click
// outside the sheet does nothing.

#include <array>
#include <functional>
#include <memory>

#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/agent/model/agent_approval_sheet_model.h"
#include "platform/async/future.h"
#include "platform/async/timer.h"

class QHBoxLayout;
class QLabel;
class QPushButton;

namespace qm::ui {

class ApprovalMeterBar;

class AgentApprovalSheet : public QWidget {
 public:
  static constexpr int kWidth = 560;

  // `formats` is the language in use: the sheet writes its texts again on
  // a change of it.
  AgentApprovalSheet(std::shared_ptr<app::agent::AgentApprovalRequest> request,
                     std::function<l10n::Formats()> formats, AgentApprovalSheetModel::ConfirmSend confirmSend,
                     QWidget* parent = nullptr);
  ~AgentApprovalSheet() override;

  const AgentApprovalSheetModel& model() const { return model_; }
  // Asked by the sheet once it should go (an answer, "Decide later", or
  // its clock); called at most once.
  std::function<void()> onClose;

  QLabel* titleLabel() const { return title_; }
  QLabel* subtitleLabel() const { return subtitle_; }
  QLabel* countdownLabel() const { return countdown_; }
  QLabel* noteLabel() const { return note_; }
  QPushButton* noAndPauseButton() const { return noAndPause_; }
  QPushButton* decideLaterButton() const { return decideLater_; }
  QPushButton* noButton() const { return no_; }
  QPushButton* payButton() const { return pay_; }
  // The fill of meter i (today, this week, this hour) as drawn.
  double meterFill(int i) const;
  QLabel* meterValue(int i) const { return meterValues_[std::size_t(i)]; }

  // Redraws from the model (the countdown).
  void refresh();

 protected:
  // The labels follow the page's reading side once the sheet is placed
  // (it is built before it has its parent's direction).
  void changeEvent(QEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

 private:
  void build();
  // Every text from the model, in the language in use.
  void write();
  // The actions on one line, or the pausing one above the others where the
  // line is too narrow for all four.
  void placeActions();
  void onTick();
  void close(std::optional<app::agent::AgentApprovalAnswer> answer);
  // "Pay": the send confirmation, then the answer; the sheet stays when it
  // was refused.
  void pay();

  AgentApprovalSheetModel model_;
  Timer tick_;
  bool closing_ = false;
  bool paying_ = false;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
  QLabel* countdown_ = nullptr;
  QLabel* payeeName_ = nullptr;
  QLabel* payeeDetail_ = nullptr;
  QLabel* amount_ = nullptr;
  QLabel* reasonLabel_ = nullptr;
  QLabel* reason_ = nullptr;
  QLabel* noteName_ = nullptr;
  QLabel* note_ = nullptr;
  QPushButton* noAndPause_ = nullptr;
  QPushButton* decideLater_ = nullptr;
  QPushButton* no_ = nullptr;
  QPushButton* pay_ = nullptr;
  QHBoxLayout* pauseRow_ = nullptr;
  QHBoxLayout* actions_ = nullptr;
  bool actionsApart_ = false;
  std::array<ApprovalMeterBar*, 3> meters_{};
  std::array<QLabel*, 3> meterNames_{};
  std::array<QLabel*, 3> meterValues_{};
};

// Shows the sheet of `request` as a modal card over `place` (a click
// outside does not close it); completes once it has closed. With no place
// it shows nothing and completes at once.
Future<void> showAgentApprovalSheet(std::shared_ptr<app::agent::AgentApprovalRequest> request, QWidget* place,
                                    std::function<l10n::Formats()> formats,
                                    AgentApprovalSheetModel::ConfirmSend confirmSend);

}  // namespace qm::ui
