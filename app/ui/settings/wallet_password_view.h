#pragma once

// `WalletPasswordView`: the settings page "Wallet password", a thin view
// over WalletPasswordScreen: a card with the state (set or not), the
// desktop's line while its authentication is used, and the button that
// opens the form; the form (the masked fields, the line that says what is
// wrong, Cancel and the confirming button) in the same card while it is
// open. The fields are made as the form opens and emptied as it closes.

#include <cstdint>
#include <memory>

#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/settings/model/wallet_password_screen.h"

class QLabel;
class QPushButton;
class QVBoxLayout;

namespace qm::ui {

class WalletPasswordFields;

class WalletPasswordView : public QWidget {
 public:
  WalletPasswordView(std::unique_ptr<WalletPasswordScreen> model, std::function<l10n::Formats()> formats,
                     QWidget* parent = nullptr);
  ~WalletPasswordView() override;

  WalletPasswordScreen& model() { return *model_; }
  QLabel* stateLabel() const { return state_; }
  QLabel* desktopLabel() const { return desktop_; }
  QPushButton* openButton() const { return open_; }
  // While the form is open, else null.
  WalletPasswordFields* fields() const { return fields_; }
  QPushButton* confirmButton() const { return confirm_; }
  QPushButton* cancelButton() const { return cancel_; }

 private:
  void sync();
  void submit();

  std::unique_ptr<WalletPasswordScreen> model_;
  std::function<l10n::Formats()> formats_;
  std::uint64_t listener_ = 0;
  QLabel* state_ = nullptr;
  QLabel* desktop_ = nullptr;
  QPushButton* open_ = nullptr;
  QWidget* form_ = nullptr;
  QVBoxLayout* formLayout_ = nullptr;
  WalletPasswordFields* fields_ = nullptr;
  QPushButton* confirm_ = nullptr;
  QPushButton* cancel_ = nullptr;
  WalletPasswordScreen::Form shownForm_ = WalletPasswordScreen::Form::none;
  bool wasBusy_ = false;
  // A try was sent and its answer has not emptied the fields yet.
  bool answerAwaited_ = false;
};

}  // namespace qm::ui
