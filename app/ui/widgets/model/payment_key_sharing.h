#pragma once

// Sharing text and the user's payment key. The key is shared in the text
// form of the wallet's network (the bare key on the main network, the
// network word and ":" before it elsewhere). Linux desktops have no share
// sheet: the share port copies the text, and the caller's "copied" message
// says so. A share sheet that fails to open is no failure of the caller's
// action: one console line tells of it and the share completes normally.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/async/future.h"

namespace qm::ui {

class ShareSheet;
class SnackHandle;

// The console line's lead for a share sheet that did not open.
inline constexpr std::string_view kShareFailedLead = "[Share] The share sheet did not open: ";

// `key` as it is shared on `network` (a canonical network name).
std::string sharedPaymentKey(std::optional<std::string_view> network, std::string_view key);

// Hands `text` to `sheet`. When the sheet copied it, shows `copiedMessage` as
// a success message through `snacks`. Never fails.
Future<void> shareTextThrough(std::shared_ptr<ShareSheet> sheet, SnackHandle snacks, std::string text,
                              std::string copiedMessage);

}  // namespace qm::ui
