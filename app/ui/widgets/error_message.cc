#include "app/ui/widgets/error_message.h"

#include <QtCore/QPointer>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>

#include "app/l10n/app_localizations.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/services.h"
#include "app/ui/kit/adaptive_sheet.h"
#include "app/ui/kit/navigator_view.h"
#include "app/ui/kit/plain_text.h"
#include "app/ui/style/fonts.h"
#include "app/ui/widgets/dialog_card.h"
#include "app/ui/widgets/model/snack_messages.h"
#include "app/ui/widgets/widget_context.h"

namespace qm::ui {

namespace {

Future<void> showDetailsOn(Navigator& navigator, Services& services, l10n::Catalogue l10n, SnackHandle snacks,
                           std::string detail) {
  const l10n::AppLocalizations words(l10n);
  const QString title = fromUtf8(words.errorDetailsTitle());
  const QString copy = fromUtf8(words.errorDetailsCopy());
  const QString copied = fromUtf8(words.errorDetailsCopied());
  const QString close = fromUtf8(words.commonClose());
  Services* registry = &services;
  SheetBuilder builder = [=](const PageContext& context) -> QWidget* {
    auto* text = new QPlainTextEdit();
    text->setReadOnly(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // A technical detail reads left to right in every language.
    text->setLayoutDirection(Qt::LeftToRight);
    text->setFont(monospaceFont(12));
    text->setPlainText(withoutBidiControls(fromUtf8(detail)));
    text->setMinimumHeight(120);
    text->setAccessibleName(title);
    auto* card = new DialogCard("", title, text);
    QPushButton* copyButton = card->addButton(copy);
    QPushButton* closeButton = card->addButton(close);
    QPointer<QWidget> shown = card;
    QObject::connect(copyButton, &QPushButton::clicked, card, [registry, detail, snacks, copied, shown] {
      auto clipboard = registry->read<Clipboard>();
      if (!clipboard) return;
      clipboard->writeText(detail);
      // The dialog stays open; it confirms the copy while it is shown.
      if (shown) snacks.show(successMessage(copied.toStdString()));
    });
    Navigator* pane = &context.navigator;
    QObject::connect(closeButton, &QPushButton::clicked, card, [pane] { pane->pop(); });
    return card;
  };
  Future<std::optional<NoResult>> closed =
      showAdaptiveSheet<NoResult>(std::move(builder), navigator, std::nullopt, close, title);
  co_await closed;
}

}  // namespace

SnackMessage errorSnackBar(QWidget* context, Services& services, const l10n::Catalogue& l10n,
                           const std::exception_ptr& error, std::string_view lead, SnackTone tone) {
  QPointer<NavigatorView> root = rootNavigatorView(context);
  SnackHandle snacks = snackHandleOf(context);
  Services* registry = &services;
  auto open = [root, registry, l10n, snacks](std::string detail) {
    if (!root) return;
    showDetailsOn(root->navigator(), *registry, l10n, snacks, std::move(detail));
  };
  return errorSnackMessage(l10n, error, lead, std::move(open), tone);
}

void showErrorSnackBar(QWidget* context, Services& services, const l10n::Catalogue& l10n,
                       const std::exception_ptr& error, std::string_view lead) {
  snackHandleOf(context).show(errorSnackBar(context, services, l10n, error, lead));
}

Future<void> showErrorDetails(QWidget* context, Services& services, const l10n::Catalogue& l10n, std::string detail) {
  NavigatorView* pane = nearestNavigatorView(context);
  if (pane == nullptr) return makeReadyFuture();
  return showDetailsOn(pane->navigator(), services, l10n, snackHandleOf(context), std::move(detail));
}

}  // namespace qm::ui
