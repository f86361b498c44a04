#pragma once

// Text on screen is plain text, never rich text: a name, a memo or a host
// from outside must not be read as markup (links, images, styles). Every
// label of the kit is set through here; texts from outside that sit inside a
// sentence are isolated so that a right-to-left name does not reorder the
// sentence around it.
//
// Text from outside (names, display names, notes, peer ids, hosts, a peer's
// error text) goes through `outsideText` or `setOutsideText`: its own
// bidirectional controls are removed first, since a stray override (U+202E)
// or an unclosed embedding would reverse or drag along whatever is drawn
// after it (a name that makes an amount read backwards), and then it is
// isolated as a whole. Labels and painted rows use the same function.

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

// `text` without the bidirectional formatting characters: the embeddings
// and overrides U+202A to U+202E, the isolates U+2066 to U+2069, and the
// marks U+200E, U+200F and U+061C.
QString withoutBidiControls(const QString& text);

// Text from outside as it is shown: without its bidirectional controls,
// isolated.
QString outsideText(const QString& text);
QString outsideText(std::string_view utf8);

// Shows text from outside on `label` as plain text (outsideText), after a
// direction mark of the label's layout direction (U+200E or U+200F). A label
// takes its alignment from its text's first strong character, and an
// isolated text has none outside the isolate: without the mark, a name
// would align left in a right-to-left layout. The mark follows the label's
// later changes of layout direction.
void setOutsideText(QLabel& label, const QString& text);

// Shows a sentence on `label` as plain text after the mark of the label's
// layout direction, as setOutsideText does: a sentence whose outside parts
// are isolated already (a name isolated inside it), which may be one such
// part alone.
void setSentenceText(QLabel& label, const QString& text);

}  // namespace qm::ui
