#pragma once

// `TransactionInspectorView`: the inspector's panel, 340 wide, over its
// model: the title with the close button, the amount and the line under it,
// the payment note, the fact lines (the id selectable), the two buttons and
// the keys hint. The list that shows it handles the keys the hint names.

#include <memory>

#include <QtWidgets/QWidget>

#include "app/ui/shell/model/transaction_inspector_model.h"

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace qm::ui {

class Services;

class TransactionInspectorView : public QWidget {
 public:
  static constexpr int kWidth = 340;

  // `services` and `navigator` (the pane's) let the note panel hide notes of
  // blocked payers and offer reports; without them the note shows plain.
  TransactionInspectorView(std::shared_ptr<TransactionInspectorModel> model, Services* services,
                           Navigator* navigator, QWidget* parent = nullptr);
  ~TransactionInspectorView() override;

  TransactionInspectorModel& model() const { return model_; }
  QToolButton* closeButton() const { return close_; }
  QLabel* amountLabel() const { return amount_; }
  QPushButton* copyButton() const { return copy_; }
  QPushButton* detailButton() const { return detail_; }
  // The fact values by label, as shown (tests).
  QString factText(const QString& label) const;

  // Fills the parts from the model again.
  void refresh();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  void rebuildNote();
  void rebuildFacts();

  // Held, so the model outlives this view whoever lets go of it first.
  std::shared_ptr<TransactionInspectorModel> hold_;
  TransactionInspectorModel& model_;
  Services* services_;
  Navigator* navigator_;
  QToolButton* close_;
  QWidget* title_;
  QLabel* amount_;
  QLabel* amountLine_;
  QWidget* noteSlot_;
  QWidget* facts_;
  QPushButton* copy_;
  QPushButton* detail_;
  QLabel* hint_;
  std::uint64_t listener_ = 0;
};

}  // namespace qm::ui
