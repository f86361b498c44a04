#pragma once

// `MoveMoneyView`: the page that moves money between two own wallets, a
// thin view over MoveMoneyModel: a spinner until the wallets are read, the
// second-wallet message with fewer than two, else the intro, the From and To
// choices (drop-downs whose entries are elided to the box) with the swap
// button, the amount field, the note, the How card, the error box and the
// bottom button.

#include <functional>
#include <memory>

#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/pay/model/move_money_model.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace qm::ui {

class AmountField;
class PayErrorBox;
class ProgressCircle;

class MoveMoneyView : public QWidget {
 public:
  // `formats` is the language in use, asked again on a change of language:
  // the fixed texts are written again, the amount typed in the new
  // language's digits. `amount` is taken over.
  MoveMoneyView(std::unique_ptr<MoveMoneyModel> model, std::function<l10n::Formats()> formats, AmountField* amount,
                std::function<void()> back, QWidget* parent = nullptr);
  ~MoveMoneyView() override;

  MoveMoneyModel& model() { return *model_; }
  QComboBox* fromChoice() const { return from_; }
  QComboBox* toChoice() const { return to_; }
  QToolButton* swapButton() const { return swap_; }
  AmountField* amountField() const { return amount_; }
  QLineEdit* noteField() const { return note_; }
  QLabel* howText() const { return how_; }
  QPushButton* moveButton() const { return move_; }
  PayErrorBox* errorBox() const { return error_; }
  // 0 spinner, 1 the second-wallet message, 2 the form.
  int page() const;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();
  void fill(QComboBox* box, const std::vector<WalletChoiceEntry>& entries, const std::optional<std::string>& selected);

  std::unique_ptr<MoveMoneyModel> model_;
  std::function<l10n::Formats()> formats_;
  std::uint64_t listener_ = 0;
  bool started_ = false;
  bool rendering_ = false;
  QStackedWidget* stack_ = nullptr;
  QComboBox* from_ = nullptr;
  QToolButton* swap_ = nullptr;
  QComboBox* to_ = nullptr;
  AmountField* amount_ = nullptr;
  QLineEdit* note_ = nullptr;
  QLabel* how_ = nullptr;
  QLabel* needs_ = nullptr;
  // The listed wallets that take no part, named, while there are some.
  QLabel* leftOut_ = nullptr;
  PayErrorBox* error_ = nullptr;
  QPushButton* move_ = nullptr;
  ProgressCircle* spinner_ = nullptr;
};

}  // namespace qm::ui
