#include "app/ui/wallet/backup_reminder_dialog.h"

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QVBoxLayout>

#include "app/models/console_line.h"
#include "app/ui/core/navigator.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/locale_listener.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/style/widget_kinds.h"
#include "app/ui/theme/theme.h"
#include "app/ui/widgets/dialog_card.h"
#include "app/ui/widgets/recovery_phrase_reveal.h"
#include "app/ui/widgets/widget_parts.h"

namespace qm::ui {

Future<void> showBackupReminderOn(Navigator& navigator, BackupReminderRequest request,
                                  std::shared_ptr<app::AppLockService> lock, std::function<l10n::Formats()> formats,
                                  std::shared_ptr<Clipboard> clipboard) {
  // One model per showing: the dialog always opens unrevealed.
  auto model = std::make_shared<BackupReminderModel>(std::move(request), formats);
  const QString title = fromUtf8(model->title());
  SheetBuilder builder = [model, lock, formats, clipboard](const PageContext& context) -> QWidget* {
    auto* content = new QWidget();
    content->setObjectName("backupReminder");
    content->setFixedWidth(kBackupReminderWidth);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    QLabel* still = nullptr;
    if (!model->stillSettingUpText().empty()) {
      still = roleLabel(fromUtf8(model->stillSettingUpText()), TextRole::bodyMedium, content, true);
      column->addWidget(still);
    }
    QLabel* writeDown = roleLabel(fromUtf8(model->writeDownText()), TextRole::bodyMedium, content, true);
    QFont bold = writeDown->font();
    bold.setBold(true);
    writeDown->setFont(bold);
    column->addWidget(writeDown);
    auto* reveal = new RecoveryPhraseReveal(model->request().phrase, [model] { model->markRevealed(); }, lock,
                                            formats, content);
    reveal->setClipboard(clipboard);
    column->addWidget(reveal);
    const ThemeColour error = &ColorScheme::error;
    QLabel* anyone = colouredLabel(fromUtf8(model->anyoneCanTakeText()), TextRole::bodySmall, error, content, true);
    QLabel* share = colouredLabel(fromUtf8(model->doNotShareText()), TextRole::bodySmall, error, content, true);
    column->addWidget(anyone);
    column->addWidget(share);
    auto* card = new DialogCard("warning", fromUtf8(model->title()), content);
    // The card is as wide as its 440-wide column and its margins: the
    // heights of wrapped lines and of the revealed words are then measured
    // at the width they are drawn at, so nothing is cut off below.
    const QMargins margins = card->layout()->contentsMargins();
    card->setMaximumWidth(kBackupReminderWidth + margins.left() + margins.right());
    QPushButton* confirm = card->addButton(fromUtf8(model->confirmText()));
    confirm->setObjectName("backupReminderConfirm");
    setButtonKind(confirm, ButtonKind::filled);
    confirm->setEnabled(model->canConfirm());
    // The model outlives the button; the listener must not own the model.
    BackupReminderModel* state = model.get();
    state->addListener([confirm = QPointer<QPushButton>(confirm), state] {
      if (confirm) confirm->setEnabled(state->canConfirm());
    });
    // What was revealed and the button's state stay; the texts are the
    // language's now in use.
    followLanguage(card, [card, still, writeDown, anyone, share, confirm, state = model] {
      card->setTitle(fromUtf8(state->title()));
      if (still != nullptr) setPlainText(*still, fromUtf8(state->stillSettingUpText()));
      setPlainText(*writeDown, fromUtf8(state->writeDownText()));
      setPlainText(*anyone, fromUtf8(state->anyoneCanTakeText()));
      setPlainText(*share, fromUtf8(state->doNotShareText()));
      confirm->setText(fromUtf8(state->confirmText()));
    });
    Navigator* pane = &context.navigator;
    QObject::connect(confirm, &QPushButton::clicked, confirm, [pane, model] {
      if (!model->canConfirm()) return;
      app::consoleLine("[CreateWalletScreen] Backup reminder confirmed");
      pane->pop();
    });
    return card;
  };
  OverlayOptions options;
  options.dismissible = false;
  options.accessibleName = title;
  Future<std::optional<NoResult>> shown = showModalCard<NoResult>(std::move(builder), navigator, std::move(options));
  co_await shown;
}

}  // namespace qm::ui
