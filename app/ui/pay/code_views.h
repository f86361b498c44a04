#pragma once

// The views of codes that come in, thin over their models: the cannot-pay
// page, paying a payment key, the QR scanner page (the picture area with its
// scanning window, or without a camera the image-file button and the paste
// hint; Ctrl+V pastes an image either way) and the sign-in consent sheet.
// Text from outside (an address, a key, the site's name, domain and place)
// is shown plain through outsideText.

#include <functional>
#include <memory>

#include <QtWidgets/QFrame>
#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/pay/model/auth_consent_model.h"
#include "app/ui/pay/model/pay_payment_key_model.h"
#include "app/ui/pay/model/qr_scanner_model.h"
#include "app/ui/pay/model/scanned_code_flow.h"

class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QStackedWidget;
class QToolButton;

namespace qm::ui {

class AmountField;
class PayErrorBox;

// A rounded panel filled with a colour of the theme, repainted on every
// change of theme.
class TintedPanel : public QFrame {
 public:
  using Fill = std::function<QColor(const QWidget&)>;
  TintedPanel(Fill fill, int radius, QWidget* parent = nullptr);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  Fill fill_;
  int radius_;
};

struct CannotPayActions {
  std::function<void()> back;
  std::function<void()> showMyCode;
  std::function<void()> payAddressAnyway;
  std::function<void()> payKeyAnyway;
};

class CannotPayView : public QWidget {
 public:
  // `texts` and `formats` are the language's in use: the page is written
  // again in a new one while open.
  CannotPayView(std::function<CannotPayTexts()> texts, std::function<l10n::Formats()> formats,
                CannotPayActions actions, QWidget* parent = nullptr);
  QLabel* titleLabel() const { return title_; }
  QLabel* codeLabel() const { return code_; }

 private:
  QLabel* title_ = nullptr;
  QLabel* code_ = nullptr;
};

class PayPaymentKeyView : public QWidget {
 public:
  PayPaymentKeyView(std::unique_ptr<PayPaymentKeyModel> model, std::function<l10n::Formats()> formats,
                    std::function<void()> back, QWidget* parent = nullptr);
  ~PayPaymentKeyView() override;

  PayPaymentKeyModel& model() { return *model_; }
  QPlainTextEdit* keyField() const { return key_; }
  AmountField* amountField() const { return amount_; }
  QPushButton* payButton() const { return pay_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();

  std::unique_ptr<PayPaymentKeyModel> model_;
  std::function<l10n::Formats()> formats_;
  std::function<void()> back_;
  std::uint64_t listener_ = 0;
  bool started_ = false;
  QWidget* keyCard_ = nullptr;
  QLabel* band_ = nullptr;
  QLabel* shortKey_ = nullptr;
  QPushButton* change_ = nullptr;
  QWidget* keyForm_ = nullptr;
  QPlainTextEdit* key_ = nullptr;
  QToolButton* paste_ = nullptr;
  QToolButton* scan_ = nullptr;
  QLabel* keyError_ = nullptr;
  QWidget* refusal_ = nullptr;
  QPushButton* payAnyway_ = nullptr;
  QWidget* caution_ = nullptr;
  QLabel* cautionText_ = nullptr;
  AmountField* amount_ = nullptr;
  QLineEdit* note_ = nullptr;
  QLabel* from_ = nullptr;
  PayErrorBox* error_ = nullptr;
  QWidget* status_ = nullptr;
  QLabel* statusIcon_ = nullptr;
  QLabel* statusText_ = nullptr;
  QLabel* statusTx_ = nullptr;
  QPushButton* pay_ = nullptr;
};

class QrScannerView : public QWidget {
 public:
  QrScannerView(std::unique_ptr<QrScannerModel> model, std::function<l10n::Formats()> formats,
                std::function<void()> back, QWidget* parent = nullptr);
  ~QrScannerView() override;

  QrScannerModel& model() { return *model_; }
  QPushButton* fileButton() const { return file_; }

 protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void render();
  void tintFileIcon();

  std::unique_ptr<QrScannerModel> model_;
  std::function<l10n::Formats()> formats_;
  std::uint64_t listener_ = 0;
  bool started_ = false;
  QWidget* picture_ = nullptr;
  QLabel* noCamera_ = nullptr;
  QPushButton* file_ = nullptr;
  QLabel* message_ = nullptr;
};

class AuthConsentView : public QWidget {
 public:
  // `close` with true after Done, false for the close button.
  AuthConsentView(std::unique_ptr<AuthConsentModel> model, std::function<l10n::Formats()> formats,
                  std::function<void(bool)> close, QWidget* parent = nullptr);
  ~AuthConsentView() override;

  AuthConsentModel& model() { return *model_; }
  QLineEdit* codeField() const { return code_; }
  QPushButton* approveButton() const { return approve_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();

  std::unique_ptr<AuthConsentModel> model_;
  std::function<l10n::Formats()> formats_;
  std::uint64_t listener_ = 0;
  bool started_ = false;
  QStackedWidget* stack_ = nullptr;
  QLineEdit* code_ = nullptr;
  QLabel* siteKey_ = nullptr;
  QLabel* error_ = nullptr;
  QPushButton* approve_ = nullptr;
};

}  // namespace qm::ui
