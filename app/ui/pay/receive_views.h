#pragma once

// The receiving pages on Qt, thin views over their models, each shown alone
// or hosted by the get-paid dialog's frame:
//   MyCodeView      the first page: the code card, ask/copy and share, who
//                   scans it, the hints and the address button;
//   AskAmountView   a code for a definite amount and a note, with the
//                   waiting/paid line as a live region;
//   AddressCodeView a fresh plain address as a code and as text.
// What leaves the page (sharing, copying, choosing a wallet, opening another
// page) goes through the `Actions` the host gives.

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/pay/model/address_code_model.h"
#include "app/ui/pay/model/ask_amount_model.h"
#include "app/ui/pay/model/my_code_model.h"

class QLineEdit;
class QPushButton;
class QStackedWidget;
class QTextEdit;
class QVBoxLayout;

namespace qm::ui {

class AmountField;
class CodeActionChip;
class CodeCard;
class CodeFit;

// A label that tells assistive technology when its text changes (Qt 6.4
// has no announcement event: the name-changed and alert events stand in).
class LiveRegionLabel : public QLabel {
 public:
  explicit LiveRegionLabel(QWidget* parent = nullptr);
  void setLiveText(const QString& text);
  int announcements() const { return announcements_; }

 private:
  int announcements_ = 0;
};

class MyCodeView : public QWidget {
 public:
  struct Actions {
    std::function<void(const MyCodeData&)> askAmount;
    std::function<void(std::string text)> share;
    std::function<void(std::string key)> copyKey;
    std::function<void(std::optional<std::string> walletId)> openAddressCode;
    // Opens the wallet chooser; calls back with the chosen wallet.
    std::function<void(std::function<void(std::string id, std::optional<std::string> name)>)> chooseWallet;
  };

  // `formats`: the language in use, read again on every change of language.
  MyCodeView(std::unique_ptr<MyCodeModel> model, std::function<l10n::Formats()> formats, Actions actions,
             QWidget* parent = nullptr);
  ~MyCodeView() override;

  MyCodeModel& model() { return *model_; }
  CodeCard* card() const { return card_; }
  QPushButton* firstButton() const { return first_; }
  QPushButton* shareButton() const { return share_; }
  QPushButton* quillmoorPart() const { return quillmoor_; }
  QPushButton* brc100Part() const { return brc100_; }
  QPushButton* addressButton() const { return address_; }
  // The height the host gives the page (the dialog's body).
  void setAvailableHeight(int height, bool insideDialog);

 private:
  void render();

  std::unique_ptr<MyCodeModel> model_;
  std::function<l10n::Formats()> formats_;
  Actions actions_;
  std::uint64_t listener_ = 0;
  CodeLayoutChoice layout_;
  QStackedWidget* stack_ = nullptr;
  CodeCard* card_ = nullptr;
  QPushButton* first_ = nullptr;
  QPushButton* share_ = nullptr;
  QTextEdit* keyText_ = nullptr;
  QPushButton* quillmoor_ = nullptr;
  QPushButton* brc100_ = nullptr;
  QLabel* hint_ = nullptr;
  QLabel* secondHint_ = nullptr;
  QPushButton* address_ = nullptr;
  CodeFit* fit_ = nullptr;
  // The wallet's chip, kept while the card shows one (so is the focus it
  // holds); null while it shows none.
  CodeActionChip* walletChip_ = nullptr;
};

class AskAmountView : public QWidget {
 public:
  struct Actions {
    std::function<void(std::string text)> share;
    std::function<void()> back;
  };

  AskAmountView(std::unique_ptr<AskAmountModel> model, std::function<l10n::Formats()> formats, Actions actions,
                QWidget* parent = nullptr);
  ~AskAmountView() override;

  AskAmountModel& model() { return *model_; }
  CodeCard* card() const { return card_; }
  LiveRegionLabel* status() const { return status_; }
  QLineEdit* noteField() const { return note_; }
  QPushButton* clearButton() const { return clear_; }
  QPushButton* shareButton() const { return share_; }

 private:
  void render();
  void rebuildField();

  std::unique_ptr<AskAmountModel> model_;
  std::function<l10n::Formats()> formats_;
  Actions actions_;
  std::uint64_t listener_ = 0;
  int fieldGeneration_ = -1;
  QVBoxLayout* fieldSlot_ = nullptr;
  AmountField* amount_ = nullptr;
  QLineEdit* note_ = nullptr;
  CodeCard* card_ = nullptr;
  LiveRegionLabel* status_ = nullptr;
  QPushButton* clear_ = nullptr;
  QPushButton* share_ = nullptr;
};

class AddressCodeView : public QWidget {
 public:
  struct Actions {
    std::function<void(std::function<void(app::WalletInfo)>)> chooseWallet;
    std::function<void(std::string message)> snack;
  };

  AddressCodeView(std::unique_ptr<AddressCodeModel> model, std::function<l10n::Formats()> formats, Actions actions,
                  QWidget* parent = nullptr);
  ~AddressCodeView() override;

  AddressCodeModel& model() { return *model_; }
  CodeCard* card() const { return card_; }
  QLabel* addressText() const { return address_; }
  QPushButton* copyButton() const { return copy_; }
  QPushButton* newButton() const { return new_; }

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  void render();
  // Once the first address is shown (or could not be made), the keyboard
  // goes from the dialog's close button to copying it (trying again).
  void giveFirstFocus();

  std::unique_ptr<AddressCodeModel> model_;
  std::function<l10n::Formats()> formats_;
  Actions actions_;
  std::uint64_t listener_ = 0;
  CodeCard* card_ = nullptr;
  QLabel* address_ = nullptr;
  QPushButton* copy_ = nullptr;
  QPushButton* new_ = nullptr;
  QLabel* hint_ = nullptr;
  CodeFit* fit_ = nullptr;
  // As MyCodeView's.
  CodeActionChip* walletChip_ = nullptr;
  bool firstFocusGiven_ = false;
};

}  // namespace qm::ui
