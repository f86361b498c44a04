#pragma once

// `AmountField`: the one input for amounts of money, a thin view over
// AmountFieldModel. Above the field its label; at its end the unit chip
// (the unit's name beside an up-down swap icon, its tooltip naming the other
// unit) that switches units; under it the information line (at most 2
// lines) and the problem (at most 3 lines, the field drawn in error).
//
// Every keystroke passes a QValidator that applies the unit's formatter: it
// may rewrite the text and move the caret, or refuse the edit. Only the
// user's edits count as interaction; a unit switch does not.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <QtWidgets/QWidget>

#include "app/ui/widgets/model/amount_field_model.h"

class QLabel;
class QLineEdit;
class QToolButton;

namespace qm::ui {

class AmountField : public QWidget {
 public:
  AmountField(l10n::Formats formats, AmountFieldModel::OnChanged onChanged, QWidget* parent = nullptr);
  ~AmountField() override;

  // The owner's settings; each shows at once.
  void setBalance(std::optional<BigInt> balance);
  void setOnTheWay(std::optional<BigInt> onTheWay);
  void setBalanceKnown(bool known);
  void setLabel(std::optional<std::string> label);
  // The language now in use (AmountFieldModel::setFormats), shown at once.
  void setFormats(l10n::Formats formats);
  // Takes the keyboard focus when first shown.
  void setAutofocus(bool autofocus) { autofocus_ = autofocus; }

  // The form's validator: the problem of the text, an empty one included.
  std::optional<std::string> validate() const { return model_.validate(); }
  const AmountFieldModel& model() const { return model_; }

  QLineEdit* lineEdit() const { return edit_; }
  QToolButton* unitChip() const { return chip_; }
  QLabel* infoLabel() const { return info_; }
  QLabel* errorLabel() const { return error_; }

 protected:
  void changeEvent(QEvent* event) override;
  void showEvent(QShowEvent* event) override;

 private:
  class Validator;

  void edited();
  void switchUnit();
  void render();

  AmountFieldModel model_;
  QLabel* label_;
  QLineEdit* edit_;
  QToolButton* chip_;
  QLabel* info_;
  QLabel* error_;
  Validator* validator_;
  bool rendering_ = false;
  bool autofocus_ = false;
  bool shown_ = false;
};

}  // namespace qm::ui
