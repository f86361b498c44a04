/*
 * Builds the password card once in the constructor and afterwards redraws it from the model by one
 * path: the buttons call the model, the model calls the listener, and sync() copies the model's
 * state into the widgets. The password fields live only as long as one form, which sync() decides
 * by comparing the model's form with shownForm_. submit() hands copies of the typed texts to the
 * model and raises answerAwaited_, which a later sync() takes as the sign to empty the refused
 * fields.
 */
#include "app/ui/settings/wallet_password_view.h"

#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/settings/settings_view_parts.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/icon_provider.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/widgets/wallet_password_fields.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

using Form = WalletPasswordScreen::Form;

WalletPasswordView::WalletPasswordView(std::unique_ptr<WalletPasswordScreen> model,
                                       std::function<l10n::Formats()> formats, QWidget* parent)
    : QWidget(parent), model_(std::move(model)), formats_(std::move(formats)) {
  setObjectName("wallet-password-settings");
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* page = new SettingsPage(fromUtf8(model_->title()), this);
  outer->addWidget(page);

  // settingsCard() returns the card's widget for the column and hands back the layout inside it
  // through this pointer; the rows below go into that layout.
  QVBoxLayout* card = nullptr;
  page->column()->addWidget(settingsCard(&card));
  auto* head = new QHBoxLayout();
  head->setSpacing(12);
  auto* icon = new QLabel();
  const ThemeColour primary = &ColorScheme::primary;
  IconProvider::setPixmap(icon, "key", 22, primary);
  head->addWidget(icon, 0, Qt::AlignTop);
  auto* texts = new QVBoxLayout();
  texts->setSpacing(4);
  state_ = roleLabel(QString(), TextRole::bodyLarge, nullptr, true);
  state_->setObjectName("wallet-password-state");
  texts->addWidget(state_);
  desktop_ = roleLabel(QString(), TextRole::bodySmall, nullptr, true);
  desktop_->setObjectName("wallet-password-desktop");
  desktop_->setForegroundRole(QPalette::PlaceholderText);
  texts->addWidget(desktop_);
  head->addLayout(texts, 1);
  card->addLayout(head);
  auto* openRow = new QHBoxLayout();
  open_ = new QPushButton();
  open_->setObjectName("wallet-password-open");
  setButtonKind(open_, ButtonKind::outlined);
  connect(open_, &QPushButton::clicked, this, [this] { model_->openForm(); });
  openRow->addWidget(open_);
  openRow->addStretch(1);
  card->addLayout(openRow);

  // Holds the fields and their buttons together, so that sync() shows or hides the whole form with
  // one call.
  form_ = new QWidget();
  form_->setObjectName("wallet-password-form");
  formLayout_ = new QVBoxLayout(form_);
  formLayout_->setContentsMargins(0, 4, 0, 0);
  formLayout_->setSpacing(12);
  auto* buttons = new QHBoxLayout();
  buttons->addStretch(1);
  cancel_ = new QPushButton();
  cancel_->setObjectName("wallet-password-cancel");
  setButtonKind(cancel_, ButtonKind::text);
  connect(cancel_, &QPushButton::clicked, this, [this] { model_->cancelForm(); });
  buttons->addWidget(cancel_);
  confirm_ = new QPushButton();
  confirm_->setObjectName("wallet-password-confirm");
  setButtonKind(confirm_, ButtonKind::filled);
  connect(confirm_, &QPushButton::clicked, this, [this] { submit(); });
  buttons->addWidget(confirm_);
  formLayout_->addLayout(buttons);
  card->addWidget(form_);
  page->column()->addStretch(1);

  // Added only now that the widgets sync() writes to exist. The call after it gives the labels and
  // buttons, made without texts, their first ones.
  listener_ = model_->addListener([this] { sync(); });
  sync();
  settingsAlignTexts(this);
}

// The listener holds this, so it is removed before anything else goes. A form can still be open
// here, and sync() empties the fields only when the form changes.
WalletPasswordView::~WalletPasswordView() {
  model_->removeListener(listener_);
  if (fields_ != nullptr) fields_->clear();
}

void WalletPasswordView::sync() {
  const l10n::Formats formats = formats_();
  const l10n::AppLocalizations l10n(formats.words());
  setPlainText(*state_, fromUtf8(model_->stateText()));
  const std::optional<std::string> desktop = model_->desktopText();
  setPlainText(*desktop_, desktop ? fromUtf8(*desktop) : QString());
  desktop_->setVisible(desktop.has_value());
  open_->setText(settingsButtonText(model_->actionLabel()));
  open_->setVisible(model_->canOpenForm());

  // The fields are made for the form that opens, and go with it.
  const Form form = model_->form();
  // A notice that leaves the form as it was keeps the fields and the typed text. A direct step
  // from set to change also passes here: the old fields go and new ones of the other kind are
  // made.
  if (form != shownForm_) {
    if (fields_ != nullptr) {
      fields_->clear();
      delete fields_;
      fields_ = nullptr;
    }
    if (form != Form::none) {
      fields_ = new WalletPasswordFields(
          form == Form::change ? WalletPasswordFields::Kind::change : WalletPasswordFields::Kind::set, formats.words(),
          form_);
      fields_->onSubmit = [this] { submit(); };
      // Index 0 is above the row of buttons, which the constructor put into this layout.
      formLayout_->insertWidget(0, fields_);
      settingsAlignTexts(fields_);
      fields_->focusFirst();
    }
    shownForm_ = form;
    // An answer still awaited was for the fields just removed and must not empty the new ones.
    answerAwaited_ = false;
  }
  form_->setVisible(form != Form::none);
  if (fields_ != nullptr) {
    fields_->showProblem(model_->fields(), formats);
    const bool busy = model_->fields().busy();
    fields_->setEnabled(!busy);
    confirm_->setEnabled(!busy);
    cancel_->setEnabled(!busy);
    // The fields lost the focus while disabled: the typing starts again in
    // the first.
    if (wasBusy_ && !busy) fields_->focusFirst();
    wasBusy_ = busy;
    // The answer to a try: the fields it refused are emptied, once.
    if (answerAwaited_ && !busy) {
      // Lowered at the first answer, so that later notices leave alone what the user types after
      // the refusal.
      answerAwaited_ = false;
      fields_->clearRefused(model_->fields());
    }
  }
  confirm_->setText(settingsButtonText(model_->actionLabel()));
  cancel_->setText(settingsButtonText(l10n.commonCancel()));
}

void WalletPasswordView::submit() {
  if (fields_ == nullptr || model_->fields().busy()) return;
  // Read as typed and emptied once the answer is known (sync): a refusal
  // empties only what it is about, so a wrong current password keeps the
  // new one.
  crypto::SecretBytes current = fields_->copyCurrent();
  crypto::SecretBytes next = fields_->copyNew();
  crypto::SecretBytes repeated = fields_->copyRepeated();
  // Raised before the call, so that a sync() run from within the model's submit() already finds
  // it.
  answerAwaited_ = true;
  // The result comes back through the listener and the model's state, so nothing waits on this
  // future.
  Future<void> submitting = model_->submit(std::move(current), std::move(next), std::move(repeated));
  (void)submitting;
}

}  // namespace qm::ui
