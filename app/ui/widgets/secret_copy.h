#pragma once

// A selectable label that shows a secret (a recovery phrase's word, a
// private key): its copies go where the caller says, never straight to the
// clipboard. Both ways a person copies from a label are taken: the context
// menu (ours, with the catalogue's Copy, since Qt's would show its own
// words) and the keyboard's copy keys. The caller hands the text to the
// clipboard port as sensitive, so the desktop's clipboard managers are told
// not to keep it and it is cleared after a minute.

#include <functional>

class QLabel;
class QString;

namespace qm::ui {

// From now on a copy from `label` calls `copy` with the selected text, or
// the whole text when nothing is selected. `copyLabel` names the menu entry.
void routeSecretCopies(QLabel* label, const QString& copyLabel, std::function<void(const QString&)> copy);
// The same with the entry named by `copyLabel` each time the menu opens (in
// the language then in use).
void routeSecretCopies(QLabel* label, std::function<QString()> copyLabel, std::function<void(const QString&)> copy);

}  // namespace qm::ui
