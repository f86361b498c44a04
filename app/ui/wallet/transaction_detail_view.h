#pragma once

// `TransactionDetailView`: the detail page of one transaction over
// TransactionDetailModel. While loading, a centred progress indicator; with
// no detail, the centred message; otherwise one vertical scroll, at most
// 1200 wide and aligned top-start: the header panel, the held payment panel
// (for a payment that is neither received nor to self), the facts strip, the
// txid panel with Copy BEEF, inputs and outputs (side by side with an arrow
// from 760 wide, else stacked) and the collapsed raw transaction.
//
// The page is rebuilt from the model on each change and on a change of
// theme; the held payment panel is kept across rebuilds, so it decides once.

#include <functional>
#include <memory>
#include <string>

#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/wallet/model/held_payment_panel_model.h"
#include "app/ui/wallet/model/transaction_detail_model.h"

class QPushButton;
class QScrollArea;
class QToolButton;

namespace qm::ui {

class HeldPaymentPanelView;
class Navigator;
class Services;

class TransactionDetailView : public QWidget {
 public:
  static constexpr int kMaxWidth = 1200;
  static constexpr int kRowHeight = 48;
  static constexpr int kRawMaxHeight = 220;

  // The held panel's model for the page's transaction: amount, payee text
  // and the outcome callback given.
  using HeldPanelFactory = std::function<std::unique_ptr<HeldPaymentPanelModel>(
      std::int64_t amountSats, std::string payee, std::function<void(std::string)> onOutcome)>;

  TransactionDetailView(std::unique_ptr<TransactionDetailModel> model, Services& services, Navigator& navigator,
                        std::function<l10n::Formats()> formats, HeldPanelFactory heldPanel,
                        QWidget* parent = nullptr);
  ~TransactionDetailView() override;

  TransactionDetailModel& model() { return *model_; }
  QPushButton* copyTxidButton() const { return copyTxid_; }
  QPushButton* copyRawButton() const { return copyRaw_; }
  QToolButton* refreshButton() const { return refresh_; }
  QPushButton* copyBeefButton() const { return copyBeef_; }
  QToolButton* rawToggle() const { return rawToggle_; }
  QWidget* ioSection() const { return io_; }
  HeldPaymentPanelView* heldPanel() const { return held_; }
  QScrollArea* scroller() const { return scroller_; }

 protected:
  void changeEvent(QEvent* event) override;

 private:
  void render();
  QWidget* buildPage(const TransactionDetailTexts& t);
  QWidget* header(const TransactionDetailTexts& t);
  QWidget* facts(const TransactionDetailTexts& t);
  QWidget* txidPanel();
  // One side's panel: the inputs, or the outputs.
  QWidget* ioPanel(const std::string& title, bool inputs, const std::optional<DetailTotal>& total);
  QWidget* rawSection(const TransactionDetailTexts& t);

  std::unique_ptr<TransactionDetailModel> model_;
  Services& services_;
  Navigator& navigator_;
  std::function<l10n::Formats()> formats_;
  HeldPanelFactory heldFactory_;
  std::uint64_t listener_ = 0;
  // The page is the progress indicator of the first load.
  bool showsSpinner_ = false;

  QScrollArea* scroller_ = nullptr;
  QWidget* page_ = nullptr;
  HeldPaymentPanelView* held_ = nullptr;
  QPushButton* copyTxid_ = nullptr;
  QPushButton* copyRaw_ = nullptr;
  QToolButton* refresh_ = nullptr;
  QPushButton* copyBeef_ = nullptr;
  QToolButton* rawToggle_ = nullptr;
  QWidget* io_ = nullptr;
};

}  // namespace qm::ui
