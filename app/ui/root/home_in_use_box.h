#pragma once

// The small dialogs a start shows, where a window can show, when it cannot
// open its profile (host/main.cc): another running Quillmoor holds it, or a
// folder of it cannot be locked for what is in it (a link where its lock
// file belongs, a file system without locks). Each holds the catalogue's
// sentence as plain text beside the warning sign and one OK button, titled
// with the product's name; the folder is named as a path, whatever the
// language's direction. It wears the welcome theme, as every screen before
// the wallet opens does, and follows the language's direction. It is the
// only window of that start, which ends when it closes.

#include <filesystem>
#include <functional>

#include "app/l10n/catalogue.h"
#include "platform/host/home_lock.h"

class QMessageBox;

namespace qm::ui {

// The dialog in the catalogue's language and direction, made and not shown,
// in whatever theme its window has; the caller owns it.
QMessageBox* makeHomeInUseBox(const l10n::Catalogue& catalogue);
// The same for a folder of the profile that cannot be locked, and why.
QMessageBox* makeHomeLockRefusedBox(const l10n::Catalogue& catalogue, host::HomeLockRefused::Reason reason,
                                    const std::filesystem::path& folder);

// Makes the dialog in the welcome theme and opens it without a loop of its
// own; `closed` runs once it closes (its button, Escape or the window's
// close button), and the dialog is deleted after.
void showHomeInUseBox(const l10n::Catalogue& catalogue, std::function<void()> closed);
void showHomeLockRefusedBox(const l10n::Catalogue& catalogue, host::HomeLockRefused::Reason reason,
                            const std::filesystem::path& folder, std::function<void()> closed);

}  // namespace qm::ui
