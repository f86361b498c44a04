#pragma once

// The views of the three import forms over their models: one scrolling
// column (at most 640 wide) with the network banner, the fields, the
// preview card, the gap slider, the submit button and the information card.
// The views hold no rule: every check, text and state comes from the model;
// the fields hand their text to it as the user types. When a view goes, it
// wipes its fields and the model's. A change of language writes every text
// again in the new one; what was typed, shown and chosen stays.

#include <functional>
#include <memory>

#include <QtWidgets/QWidget>

#include "app/l10n/formats.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/wallet/import_form_parts.h"
#include "app/ui/wallet/model/import_forms.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSlider;

namespace qm::ui {

class FormField;
class PreviewCard;
class ProgressCircle;

// The parts every form view has: title, banner slot, name field, submit.
class ImportFormView : public QWidget {
 public:
  QLineEdit* nameField() const { return name_; }
  QPushButton* submitButton() const { return submit_; }
  QWidget* column() const { return column_; }
  // The network card; null without one.
  QWidget* banner() const { return banner_.card(); }

 protected:
  using Text = FixedTexts::Text;

  ImportFormView(ImportFormModel& model, std::function<l10n::Formats()> formats, QWidget* parent);
  ~ImportFormView() override;
  // The column's top: title, banner (when the factory gives one, with the
  // form's sentence `detail` writes) and the name field.
  void buildTop(Text title, ImportBannerFactory banner, std::function<std::string()> detail);
  // The submit row and the information card, its body what `how` writes.
  void buildBottom(std::function<std::string()> how);
  // The information card's body, when it changed.
  void refreshHow();
  // The name field, the submit row and the network card as the model has
  // them now.
  void renderCommon(const std::string& busyLabel);
  // Keeps the scrolled page at least as tall as it has been at this width:
  // a form that grows shorter under a choice (a field that closes, a card
  // that gets shorter) would pull a page scrolled to its end down, and the
  // choice with it from under the pointer.
  void holdHeight();
  // From here on a change of language writes the form's texts again, lets
  // go of the height held for the old ones, and calls `render`.
  void rewriteOnLanguageChange(std::function<void()> render);
  void addToColumn(QWidget* widget);
  // The slider of the forms' gap limit, its line and help.
  QSlider* gapSlider(std::int64_t value, Text help, std::function<void(double)> onValue);

  ImportFormModel& form_;
  std::function<l10n::Formats()> formats_;
  // The texts that stay while the form stays, written again on a change of
  // language (the form follows from its constructor on).
  FixedTexts said_;
  ImportBannerSlot banner_;
  std::uint64_t listener_ = 0;
  QScrollArea* scroller_ = nullptr;
  QWidget* column_ = nullptr;
  QLineEdit* name_ = nullptr;
  FormField* nameField_ = nullptr;
  QPushButton* submit_ = nullptr;
  ProgressCircle* spinner_ = nullptr;
  QLabel* gapLine_ = nullptr;
  QLabel* how_ = nullptr;
  std::function<std::string()> howSource_;
  std::string shownHow_;
  // The tallest the page has needed at `heldWidth_` (holdHeight).
  int heldHeight_ = 0;
  // False while a change of language renders (rewriteOnLanguageChange).
  bool holding_ = true;
  int heldWidth_ = -1;
};

class ImportMnemonicView final : public ImportFormView {
 public:
  ImportMnemonicView(std::unique_ptr<ImportMnemonicModel> model, ImportBannerFactory banner,
                     std::function<l10n::Formats()> formats, QWidget* parent = nullptr);
  ~ImportMnemonicView() override;

  ImportMnemonicModel& model() { return *model_; }
  SecretTextField* phraseField() const { return phrase_; }
  SecretTextField* passphraseField() const { return passphrase_; }
  QLineEdit* pathField() const { return path_; }
  QWidget* pathRow() const { return pathRow_; }
  QSlider* slider() const { return slider_; }
  QRadioButton* schemeButton(std::size_t index) const { return schemes_.at(index); }

 private:
  void render();

  std::unique_ptr<ImportMnemonicModel> model_;
  SecretTextField* phrase_ = nullptr;
  FormField* phraseField_ = nullptr;
  SecretTextField* passphrase_ = nullptr;
  std::vector<QRadioButton*> schemes_;
  QLineEdit* path_ = nullptr;
  FormField* pathRow_ = nullptr;
  QSlider* slider_ = nullptr;
};

class ImportWifView final : public ImportFormView {
 public:
  ImportWifView(std::unique_ptr<ImportWifModel> model, ImportBannerFactory banner,
                std::function<l10n::Formats()> formats, QWidget* parent = nullptr);
  ~ImportWifView() override;

  ImportWifModel& model() { return *model_; }
  SecretTextField* keyField() const { return key_; }
  PreviewCard* preview() const { return preview_; }

 private:
  void render();

  std::unique_ptr<ImportWifModel> model_;
  SecretTextField* key_ = nullptr;
  FormField* keyField_ = nullptr;
  PreviewCard* preview_ = nullptr;
};

class ImportXprivView final : public ImportFormView {
 public:
  ImportXprivView(std::unique_ptr<ImportXprivModel> model, ImportBannerFactory banner,
                  std::function<l10n::Formats()> formats, QWidget* parent = nullptr);
  ~ImportXprivView() override;

  ImportXprivModel& model() { return *model_; }
  SecretTextField* keyField() const { return key_; }
  PreviewCard* preview() const { return preview_; }
  QSlider* slider() const { return slider_; }

 private:
  void render();

  std::unique_ptr<ImportXprivModel> model_;
  SecretTextField* key_ = nullptr;
  FormField* keyField_ = nullptr;
  PreviewCard* preview_ = nullptr;
  QSlider* slider_ = nullptr;
};

}  // namespace qm::ui
