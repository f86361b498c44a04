#pragma once

// `SendPaymentView`: the page that pays one contact, a thin view over
// SendPaymentModel: the payee card, the route choice (a pair of checkable
// buttons, shown when the contact published a BRC-100 key), the amount
// field, the note, the error box, the status card and the send button (a
// spinner while sending).

#include <functional>
#include <memory>

#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/pay/model/send_payment_model.h"

class QFrame;
class QLabel;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace qm::ui {

class AmountField;
class ElidedLabel;
class PayErrorBox;
class PayPageBar;
class ProgressCircle;

class SendPaymentView : public QWidget {
 public:
  // `amount` is made by the caller so that the model's amountValid can ask
  // it; taken over. `formats` is the language in use, asked again on a
  // change of language: the fixed texts are written again, the amount
  // typed in the new language's digits.
  SendPaymentView(std::unique_ptr<SendPaymentModel> model, std::function<l10n::Formats()> formats, AmountField* amount,
                  std::function<void()> back, QWidget* parent = nullptr);
  ~SendPaymentView() override;

  SendPaymentModel& model() { return *model_; }
  AmountField* amountField() const { return amount_; }
  QPlainTextEdit* noteField() const { return note_; }
  QPushButton* sendButton() const { return send_; }
  QPushButton* directButton() const { return direct_; }
  QPushButton* viruDuzButton() const { return viruDuz_; }
  QWidget* routeChoice() const { return route_; }
  QLabel* routeHint() const { return routeHint_; }
  QWidget* statusCard() const { return status_; }
  QLabel* statusText() const { return statusText_; }
  PayErrorBox* errorBox() const { return error_; }
  ProgressCircle* spinner() const { return spinner_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();

  std::unique_ptr<SendPaymentModel> model_;
  std::function<l10n::Formats()> formats_;
  std::uint64_t listener_ = 0;
  bool started_ = false;
  PayPageBar* bar_ = nullptr;
  QWidget* route_ = nullptr;
  QPushButton* direct_ = nullptr;
  QPushButton* viruDuz_ = nullptr;
  QLabel* routeHint_ = nullptr;
  AmountField* amount_ = nullptr;
  QPlainTextEdit* note_ = nullptr;
  PayErrorBox* error_ = nullptr;
  QFrame* status_ = nullptr;
  QLabel* statusIcon_ = nullptr;
  QLabel* statusText_ = nullptr;
  QProgressBar* statusProgress_ = nullptr;
  QLabel* statusTx_ = nullptr;
  QPushButton* send_ = nullptr;
  ProgressCircle* spinner_ = nullptr;
};

}  // namespace qm::ui
