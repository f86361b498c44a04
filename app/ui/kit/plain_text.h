#pragma once

// Text on screen is plain text, never rich text: a name, a memo or a host
// from outside must not be read as markup (links, images, styles). Every
// label of the kit is set through here; texts from outside that sit inside a
// sentence are isolated so that a right-to-left name does not reorder the
// sentence around it.

#include <string_view>

#include <QtCore/QString>

class QLabel;

namespace qm::ui {

// `text` (UTF-8) as a QString.
QString fromUtf8(std::string_view text);

// Shows `text` on `label` as plain text.
void setPlainText(QLabel& label, const QString& text);

// `fragment` wrapped in first-strong isolation (U+2068 ... U+2069), for text
// from outside placed inside a sentence.
QString isolated(const QString& fragment);

}  // namespace qm::ui
