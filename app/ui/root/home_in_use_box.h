#pragma once

// The small dialog a start shows, where a window can show, when another
// running Quillmoor holds its profile (host/main.cc): the catalogue's
// sentence as plain text beside the warning sign, one OK button, titled with
// the product's name. It wears the welcome theme, as every screen before the
// wallet opens does, and follows the language's direction. It is the only
// window of that start, which ends when it closes.

#include <functional>

#include "app/l10n/catalogue.h"

class QMessageBox;

namespace qm::ui {

// The dialog in the catalogue's language and direction, made and not shown,
// in whatever theme its window has; the caller owns it.
QMessageBox* makeHomeInUseBox(const l10n::Catalogue& catalogue);

// Makes the dialog in the welcome theme and opens it without a loop of its
// own; `closed` runs
// once it closes (its button, Escape or the window's close
// button), and the dialog is deleted after.
void showHomeInUseBox(const l10n::Catalogue& catalogue, std::function<void()> closed);

}  // namespace qm::ui
