#pragma once

// `HeldPaymentPanelView`: the held payment notice over HeldPaymentPanelModel
// (hidden while the model is), put into the caller's frame; and the reclaim
// question as a modal card on a pane's navigator.

#include <functional>
#include <memory>

#include <QtWidgets/QWidget>

#include "app/ui/wallet/model/held_payment_panel_model.h"
#include "app/ui/wallet/model/reclaim_confirmation.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace qm::ui {

class Navigator;

// Asks on `navigator` (which must outlive the answer): yes only for the
// filled button.
ConfirmReclaim reclaimDialogOn(Navigator& navigator);

class HeldPaymentPanelView : public QWidget {
 public:
  // Puts the panel's content into the caller's frame and returns the frame.
  using Frame = std::function<QWidget*(QWidget* content)>;

  HeldPaymentPanelView(std::unique_ptr<HeldPaymentPanelModel> model, Frame frame, QWidget* parent = nullptr);
  ~HeldPaymentPanelView() override;

  HeldPaymentPanelModel& model() { return *model_; }
  QPushButton* reclaimButton() const { return button_; }
  QLabel* bodyLabel() const { return body_; }
  QLabel* errorLabel() const { return error_; }
  QLabel* iconLabel() const { return icon_; }

 protected:
  // A change of theme reaches the panel as a change of palette.
  void changeEvent(QEvent* event) override;

 private:
  void render();
  // The hourglass and the error line in the colours of the current theme.
  void applyColours();

  std::unique_ptr<HeldPaymentPanelModel> model_;
  std::uint64_t listener_ = 0;
  QLabel* icon_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* body_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* button_ = nullptr;
};

}  // namespace qm::ui
