#pragma once

// `WalletPasswordFields`: the masked fields that set or change the wallet
// password, as the first run's password step and the settings page draw
// them: for a change the current password first, then the new one and the
// same again, and under them the line that says what is wrong (in the
// error colour, hidden while there is nothing to say).
//
// A typed password leaves a field only as secret bytes (`take…`, which
// empties the field, or `copy…`, which leaves it for `clearRefused`); the
// fields keep no undo history, offer no context menu and cannot be dragged
// from, and are emptied when the widget goes. Return in the last field runs
// `onSubmit`.

#include <functional>
#include <optional>
#include <string>

#include <QtWidgets/QWidget>

#include "platform/crypto/secret.h"

class QLabel;
class QLineEdit;

namespace qm::l10n {
class Catalogue;
class Formats;
}  // namespace qm::l10n

namespace qm::ui {

class WalletPasswordForm;

// A masked field labelled `label` (its placeholder and accessible name).
QLineEdit* maskedPasswordField(const QString& label, QWidget* parent);
// The field's content as secret bytes; the field and the copy made on the
// way are emptied.
crypto::SecretBytes takePasswordField(QLineEdit* field);
// The same, the field left as it is.
crypto::SecretBytes copyPasswordField(const QLineEdit* field);

class WalletPasswordFields : public QWidget {
 public:
  enum class Kind { set, change };

  WalletPasswordFields(Kind kind, const l10n::Catalogue& words, QWidget* parent = nullptr);
  ~WalletPasswordFields() override;

  Kind kind() const { return kind_; }
  // Null for `set`.
  QLineEdit* currentField() const { return current_; }
  QLineEdit* newField() const { return next_; }
  QLineEdit* repeatField() const { return repeat_; }
  QLabel* problemLabel() const { return problem_; }

  // The fields' contents, each field emptied as it is read (the current
  // password is empty for `set`).
  crypto::SecretBytes takeCurrent();
  crypto::SecretBytes takeNew();
  crypto::SecretBytes takeRepeated();
  // The same, each field left as it is until clearRefused.
  crypto::SecretBytes copyCurrent() const;
  crypto::SecretBytes copyNew() const;
  crypto::SecretBytes copyRepeated() const;
  // After a try read with copy…: empties the fields the form's answer is
  // about, and only those, and puts the focus in the first of them: the
  // current password after a wrong one (or the wait), the new one and its
  // repetition when they are too short or differ; every field when it was
  // taken; none after a failure to store, which may be tried again as typed.
  void clearRefused(const WalletPasswordForm& form);
  // Empties every field.
  void clear();
  // Shows the form's problem: its line under the fields (hidden for none)
  // and the error look on the fields it is about.
  void showProblem(const WalletPasswordForm& form, const l10n::Formats& formats);
  // Puts the focus in the first field.
  void focusFirst();

  std::function<void()> onSubmit;

 private:
  Kind kind_;
  QLineEdit* current_ = nullptr;
  QLineEdit* next_ = nullptr;
  QLineEdit* repeat_ = nullptr;
  QLabel* problem_ = nullptr;
};

}  // namespace qm::ui
