/*
 * Gives a payment key the form used on the wallet's network and hands it to the share port or the
 * clipboard. Both key actions take their text from sharedPaymentKey; sharing continues through
 * shareText, while copying writes to the clipboard and shows the message itself. Services are
 * looked up at each call, and a missing one leads to a fallback or a quiet end.
 */
#include "app/ui/widgets/payment_key_actions.h"

#include <QtWidgets/QWidget>

#include "app/l10n/app_localizations.h"
#include "app/services/bitcoin_wallet_service.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/services.h"
#include "app/ui/core/share_sheet.h"
#include "app/ui/widgets/model/payment_key_sharing.h"
#include "app/ui/widgets/model/snack_messages.h"
#include "app/ui/widgets/widget_context.h"

namespace qm::ui {

std::string sharedPaymentKey(Services& services, std::string_view key) {
  auto wallet = services.read<app::BitcoinWalletService>();
  if (!wallet) return sharedPaymentKey(std::nullopt, key);
  return sharedPaymentKey(std::optional<std::string_view>(wallet->network()), key);
}

std::optional<QRect> shareOriginOf(const QWidget* context) {
  // A widget that is hidden or has no size has no useful place in its window, so the caller gets
  // none instead of an empty rectangle.
  if (context == nullptr || !context->isVisible() || context->size().isEmpty()) return std::nullopt;
  return QRect(context->mapTo(context->window(), QPoint(0, 0)), context->size());
}

Future<void> shareText(QWidget* context, Services& services, std::string text, std::string copiedMessage) {
  std::shared_ptr<ShareSheet> sheet = services.read<ShareSheet>();
  if (!sheet) {
    auto clipboard = services.read<Clipboard>();
    // With neither a share sheet nor a clipboard the action completes at once, without a message.
    if (!clipboard) return makeReadyFuture();
    // The desktop's form of the port: the clipboard, which must outlive the
    // share; the registry keeps it.
    sheet = std::shared_ptr<ShareSheet>(new ClipboardShareSheet(*clipboard),
                                        [keep = clipboard](ShareSheet* s) { delete s; });
  }
  return shareTextThrough(std::move(sheet), snackHandleOf(context), std::move(text), std::move(copiedMessage));
}

Future<void> sharePaymentKey(QWidget* context, Services& services, const l10n::Catalogue& l10n, std::string_view key) {
  return shareText(context, services, sharedPaymentKey(services, key), l10n::AppLocalizations(l10n).paymentKeyCopied());
}

void copyPaymentKey(QWidget* context, Services& services, const l10n::Catalogue& l10n, std::string_view key) {
  auto clipboard = services.read<Clipboard>();
  // Without a clipboard nothing was copied, so no confirmation is shown either.
  if (!clipboard) return;
  clipboard->writeText(sharedPaymentKey(services, key));
  snackHandleOf(context).show(successMessage(l10n::AppLocalizations(l10n).paymentKeyCopied()));
}

}  // namespace qm::ui
