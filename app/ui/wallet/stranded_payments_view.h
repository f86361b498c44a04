#pragma once

// The stranded payments banner (a card in the tertiary container's colours
// that opens the sheet) and the sheet itself, shown through the adaptive
// sheet on a pane's navigator.

#include <memory>
#include <vector>

#include <QtWidgets/QFrame>

#include "app/l10n/formats.h"
#include "app/ui/wallet/model/stranded_payments_model.h"

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace qm::ui {

class Navigator;

// What the sheet is made with.
struct StrandedSheetParts {
  OfflinePaymentsNow offline;
  std::shared_ptr<app::CounterpartyResolver> names;
  std::function<l10n::Formats()> formats;
};

// Shows the sheet of `sends` on `navigator`; completes when it closed.
Future<void> showStrandedPaymentsSheet(Navigator& navigator, std::vector<app::OfflinePaymentSend> sends,
                                       StrandedSheetParts parts);

// The sheet's content over its model.
class StrandedPaymentsSheetView : public QWidget {
 public:
  StrandedPaymentsSheetView(std::unique_ptr<StrandedPaymentsSheetModel> model, std::function<void()> close,
                            QWidget* parent = nullptr);
  ~StrandedPaymentsSheetView() override;

  StrandedPaymentsSheetModel& model() { return *model_; }
  // The reclaim buttons of the rows, in row order (null for a row without).
  const std::vector<QPushButton*>& reclaimButtons() const { return reclaimButtons_; }
  QPushButton* closeButton() const { return close_; }

 private:
  void render();

  std::unique_ptr<StrandedPaymentsSheetModel> model_;
  std::uint64_t listener_ = 0;
  QLabel* title_ = nullptr;
  QLabel* body_ = nullptr;
  QScrollArea* scroll_ = nullptr;
  QVBoxLayout* rows_ = nullptr;
  QWidget* list_ = nullptr;
  std::vector<QPushButton*> reclaimButtons_;
  QPushButton* close_ = nullptr;
};

class StrandedPaymentsBanner : public QFrame {
 public:
  StrandedPaymentsBanner(std::unique_ptr<StrandedPaymentsBannerModel> model, QWidget* parent = nullptr);
  ~StrandedPaymentsBanner() override;

  StrandedPaymentsBannerModel& model() { return *model_; }
  QLabel* titleLabel() const { return title_; }

 protected:
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

 private:
  void render();

  std::unique_ptr<StrandedPaymentsBannerModel> model_;
  std::uint64_t listener_ = 0;
  QLabel* icon_ = nullptr;
  QLabel* title_ = nullptr;
  QLabel* subtitle_ = nullptr;
};

}  // namespace qm::ui
