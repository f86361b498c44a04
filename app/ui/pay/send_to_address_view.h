#pragma once

// `SendToAddressView`: the page that pays a plain BSV address, a thin view
// over SendToAddressModel: a spinner until the wallet is read, then the
// intro, the address field with its paste button, the satoshi field (it
// takes only the characters a satoshi amount is written with), the hint,
// the field messages of the last press, the error text and the send button.

#include <functional>
#include <memory>
#include <string>

#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/pay/model/send_to_address_model.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace qm::ui {

class PayErrorBox;
class ProgressCircle;

class SendToAddressView : public QWidget {
 public:
  // `formats` is the language in use, asked again on a change of language:
  // the fixed texts are written again and a typed amount in the new
  // language's digits.
  SendToAddressView(std::unique_ptr<SendToAddressModel> model, std::function<l10n::Formats()> formats,
                    std::function<void()> back, QWidget* parent = nullptr);
  ~SendToAddressView() override;

  SendToAddressModel& model() { return *model_; }
  QLineEdit* addressField() const { return address_; }
  QLineEdit* amountField() const { return amount_; }
  QToolButton* pasteButton() const { return paste_; }
  QLabel* addressError() const { return addressError_; }
  QLabel* amountError() const { return amountError_; }
  QLabel* hintLabel() const { return hint_; }
  QPushButton* sendButton() const { return send_; }
  PayErrorBox* errorBox() const { return error_; }
  bool showsForm() const;

 protected:
  void showEvent(QShowEvent* event) override;
  // The spinner in the button follows the button's size and direction (its
  // label may be written again, longer or shorter, in another language).
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void render();
  // Puts the spinner where the button's icon is, beside its label.
  void placeSpinner();
  // The amount typed, written again in the language in use (same value).
  void rewriteAmount();

  std::unique_ptr<SendToAddressModel> model_;
  std::function<l10n::Formats()> formats_;
  // The locale the amount field takes characters of.
  std::string amountLocale_;
  std::uint64_t listener_ = 0;
  bool started_ = false;
  QStackedWidget* stack_ = nullptr;
  QWidget* form_ = nullptr;
  QLineEdit* address_ = nullptr;
  QToolButton* paste_ = nullptr;
  QLabel* addressError_ = nullptr;
  QLineEdit* amount_ = nullptr;
  QLabel* hint_ = nullptr;
  QLabel* amountError_ = nullptr;
  PayErrorBox* error_ = nullptr;
  QPushButton* send_ = nullptr;
  ProgressCircle* spinner_ = nullptr;
};

}  // namespace qm::ui
