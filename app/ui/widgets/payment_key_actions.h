#pragma once

// Sharing and copying the user's payment key, in the text form of the
// wallet's network (sharedPaymentKey of the widgets model). Linux has no
// share sheet: the share port copies the text and the window confirms with
// the caller's "copied" message; a share sheet that fails to open writes
// one console line and the action completes normally.

#include <optional>
#include <string>
#include <string_view>

#include <QtCore/QRect>

#include "platform/async/future.h"

class QWidget;

namespace qm::l10n {
class Catalogue;
}

namespace qm::ui {

class Services;

// The key as it is shared on the wallet service's network (no wallet
// service: the test networks' form, never the bare key).
std::string sharedPaymentKey(Services& services, std::string_view key);

// The rectangle of `context` in its window's coordinates, or none when it is
// not laid out.
std::optional<QRect> shareOriginOf(const QWidget* context);

// Shares `text`; when the text was copied instead, confirms with
// `copiedMessage` in the window of `context`. Never fails.
Future<void> shareText(QWidget* context, Services& services, std::string text, std::string copiedMessage);

// Shares the key's shared form (confirmed with `paymentKeyCopied`).
Future<void> sharePaymentKey(QWidget* context, Services& services, const l10n::Catalogue& l10n, std::string_view key);

// Puts the key's shared form on the clipboard and confirms with
// `paymentKeyCopied`.
void copyPaymentKey(QWidget* context, Services& services, const l10n::Catalogue& l10n, std::string_view key);

}  // namespace qm::ui
