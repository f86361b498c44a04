#pragma once

// `PayeeDetailsSheet`: the thin Qt view of the payee details: the avatar,
// the name, the fact rows with their marks, the identifiers with copy
// buttons, the network and, for a link with a peer id, the refresh button.
// It is rebuilt from new facts whenever the pay link screen's checks finish.

#include <functional>
#include <memory>
#include <vector>

#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/pay/model/payee_details.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;

namespace qm::ui {

class PayeeDetailsSheet : public QWidget {
 public:
  // `formats` are the language's in use: the sheet is written again in a
  // new one while open.
  PayeeDetailsSheet(std::unique_ptr<PayeeDetailsSheetModel> model, std::function<l10n::Formats()> formats,
                    QWidget* parent = nullptr);
  ~PayeeDetailsSheet() override;

  PayeeDetailsSheetModel& model() { return *model_; }
  void setFacts(PayeeFacts facts) { model_->setFacts(std::move(facts)); }

  // The fact rows' texts as shown, in order.
  std::vector<QString> factTexts() const;
  const std::vector<QToolButton*>& copyButtons() const { return copies_; }
  QPushButton* refreshButton() const { return refresh_; }

 private:
  void render();

  std::unique_ptr<PayeeDetailsSheetModel> model_;
  std::function<l10n::Formats()> formats_;
  std::uint64_t listener_ = 0;
  QScrollArea* scroller_ = nullptr;
  QWidget* body_ = nullptr;
  QVBoxLayout* column_ = nullptr;
  std::vector<QLabel*> factLabels_;
  std::vector<QToolButton*> copies_;
  QPushButton* refresh_ = nullptr;
};

}  // namespace qm::ui
