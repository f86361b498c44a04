/*
 * Builds a column of masked line edits with a problem line under it, and hands out what was typed
 * as secret bytes. Return walks down the fields and calls `onSubmit` from the last, after which
 * the owner can read them with the take or the copy methods. After a copy, `clearRefused` and
 * `showProblem` both go by the problem held in the same form: the one empties fields, the other
 * marks them and shows the text. `current_` exists only for `Kind::change`, so whatever touches it
 * has to accept null.
 */
#include "app/ui/widgets/wallet_password_fields.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QVBoxLayout>

#include <cstring>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/formats.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/widgets/model/wallet_password_form.h"
#include "app/ui/widgets/text_look.h"
#include "platform/host/secure_storage.h"

namespace qm::ui {

QLineEdit* maskedPasswordField(const QString& label, QWidget* parent) {
  auto* field = new QLineEdit(parent);
  field->setEchoMode(QLineEdit::Password);
  field->setPlaceholderText(label);
  field->setAccessibleName(label);
  // No prediction or learning by the input method, no context menu offering
  // copy, no drag out.
  field->setInputMethodHints(Qt::ImhHiddenText | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText |
                             Qt::ImhNoAutoUppercase);
  field->setContextMenuPolicy(Qt::NoContextMenu);
  field->setDragEnabled(false);
  return field;
}

crypto::SecretBytes takePasswordField(QLineEdit* field) {
  // A null field counts as an empty password, so `takeCurrent` can be called for `Kind::set` too.
  if (field == nullptr) return crypto::SecretBytes();
  QByteArray bytes = field->text().toUtf8();
  crypto::SecretBytes secret = host::secretText(std::string_view(bytes.constData(), std::size_t(bytes.size())));
  // Overwrite the UTF-8 copy only after `secretText` has read it: the view passed there points
  // into this same buffer.
  std::memset(bytes.data(), 0, std::size_t(bytes.size()));
  field->clear();
  return secret;
}

crypto::SecretBytes copyPasswordField(const QLineEdit* field) {
  if (field == nullptr) return crypto::SecretBytes();
  QByteArray bytes = field->text().toUtf8();
  crypto::SecretBytes secret = host::secretText(std::string_view(bytes.constData(), std::size_t(bytes.size())));
  std::memset(bytes.data(), 0, std::size_t(bytes.size()));
  return secret;
}

WalletPasswordFields::WalletPasswordFields(Kind kind, const l10n::Catalogue& words, QWidget* parent)
    : QWidget(parent), kind_(kind) {
  setObjectName("walletPasswordFields");
  const l10n::AppLocalizations l10n(words);
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(10);
  // Created before the others, so that it comes first in the column and also in Qt's default tab
  // order, which follows creation.
  if (kind == Kind::change) {
    current_ = maskedPasswordField(fromUtf8(l10n.walletPasswordCurrent()), this);
    current_->setObjectName("walletPasswordCurrent");
    column->addWidget(current_);
  }
  next_ = maskedPasswordField(fromUtf8(l10n.authPasswordNew()), this);
  next_->setObjectName("walletPasswordNew");
  column->addWidget(next_);
  repeat_ = maskedPasswordField(fromUtf8(l10n.authPasswordRepeat()), this);
  repeat_->setObjectName("walletPasswordRepeat");
  column->addWidget(repeat_);
  problem_ = new QLabel(this);
  problem_->setObjectName("walletPasswordProblem");
  problem_->setWordWrap(true);
  problem_->setTextFormat(Qt::PlainText);
  setTextLook(problem_, TextRole::bodySmall, std::nullopt,
              [](const Theme& theme) { return qcolor(theme.colors.error); });
  // A hidden widget takes no room in the layout, so the column ends at the last field until
  // `showProblem` has a text.
  problem_->hide();
  column->addWidget(problem_);
  // Return moves on to the next field, and submits from the last.
  if (current_ != nullptr) connect(current_, &QLineEdit::returnPressed, this, [this] { next_->setFocus(); });
  connect(next_, &QLineEdit::returnPressed, this, [this] { repeat_->setFocus(); });
  // `onSubmit` is looked up at each press, so it may be set or replaced after construction; while
  // it is empty, Return here does nothing.
  connect(repeat_, &QLineEdit::returnPressed, this, [this] {
    if (onSubmit) onSubmit();
  });
}

// Runs before QWidget's destructor deletes the child fields, so the pointers still hold here.
WalletPasswordFields::~WalletPasswordFields() { clear(); }

crypto::SecretBytes WalletPasswordFields::takeCurrent() { return takePasswordField(current_); }
crypto::SecretBytes WalletPasswordFields::takeNew() { return takePasswordField(next_); }
crypto::SecretBytes WalletPasswordFields::takeRepeated() { return takePasswordField(repeat_); }

crypto::SecretBytes WalletPasswordFields::copyCurrent() const { return copyPasswordField(current_); }
crypto::SecretBytes WalletPasswordFields::copyNew() const { return copyPasswordField(next_); }
crypto::SecretBytes WalletPasswordFields::copyRepeated() const { return copyPasswordField(repeat_); }

void WalletPasswordFields::clearRefused(const WalletPasswordForm& form) {
  using Problem = WalletPasswordForm::Problem;
  std::vector<QLineEdit*> refused;
  switch (form.problem()) {
    // For `Kind::set` the list holds a null `current_`, which the loop skips; the focus then goes
    // to `next_`.
    case Problem::none: refused = {current_, next_, repeat_}; break;
    case Problem::wrong:
    case Problem::wait: refused = {current_}; break;
    // In a change form with a mismatch, for example, `next_` and `repeat_` are emptied, `current_`
    // keeps its text and the focus lands in `next_`.
    case Problem::tooShort:
    case Problem::mismatch: refused = {next_, repeat_}; break;
    case Problem::failed: break;
  }
  QLineEdit* first = nullptr;
  for (QLineEdit* field : refused) {
    if (field == nullptr) continue;
    field->clear();
    if (first == nullptr) first = field;
  }
  // `first` stays null when nothing was emptied, as after `failed`; the focus then returns to the
  // top field with the typed text still there.
  if (first != nullptr) {
    first->setFocus(Qt::OtherFocusReason);
  } else {
    focusFirst();
  }
}

void WalletPasswordFields::clear() {
  for (QLineEdit* field : {current_, next_, repeat_}) {
    if (field != nullptr) field->clear();
  }
}

void WalletPasswordFields::showProblem(const WalletPasswordForm& form, const l10n::Formats& formats) {
  using Problem = WalletPasswordForm::Problem;
  const std::optional<std::string> text = form.problemText(formats);
  setPlainText(*problem_, text ? fromUtf8(*text) : QString());
  problem_->setVisible(text.has_value());
  const Problem problem = form.problem();
  const bool aboutNew = problem == Problem::tooShort || problem == Problem::mismatch;
  const bool aboutCurrent = problem == Problem::wrong || problem == Problem::wait;
  // Set on every call, with false as well as true, so that a mark from an earlier problem goes
  // when the problem changes. `none` and `failed` are about no field and unmark them all.
  setFieldError(next_, aboutNew);
  setFieldError(repeat_, aboutNew);
  if (current_ != nullptr) setFieldError(current_, aboutCurrent);
}

void WalletPasswordFields::focusFirst() {
  QLineEdit* first = current_ != nullptr ? current_ : next_;
  first->setFocus(Qt::OtherFocusReason);
}

}  // namespace qm::ui
