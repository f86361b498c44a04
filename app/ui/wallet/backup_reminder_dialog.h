#pragma once

// The back-up reminder after a wallet was created: a modal card over the
// pane that a click outside or Escape does not close, 440 wide, holding the
// new phrase in the recovery-phrase reveal (which asks for device
// authentication) between the two warnings, with one button that is enabled
// only once the phrase was revealed.

#include <functional>
#include <memory>

#include "app/l10n/formats.h"
#include "app/ui/wallet/model/wallet_create_model.h"
#include "platform/async/future.h"

namespace qm::app {
class AppLockService;
}

namespace qm::ui {

class Clipboard;
class Navigator;

inline constexpr int kBackupReminderWidth = 440;

// Shows the reminder on `navigator` (which must outlive it); completes when
// the user confirmed. A word copied from the revealed phrase goes through
// `clipboard` as sensitive.
Future<void> showBackupReminderOn(Navigator& navigator, BackupReminderRequest request,
                                  std::shared_ptr<app::AppLockService> lock, std::function<l10n::Formats()> formats,
                                  std::shared_ptr<Clipboard> clipboard = nullptr);

}  // namespace qm::ui
