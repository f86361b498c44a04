#pragma once

// A label's text at the start (or the end) edge of the label's own
// direction. A QLabel places its text by the direction of the text's first
// letter, not by its own: a text that begins with a Latin letter (an id, a
// word left untranslated) stands at the left of a right-to-left screen, and
// one of figures only (no letter of either direction) is placed as left to
// right, its end side on the right.

class QLabel;

namespace qm::ui {

// Keeps `label`'s text at the start of the label's direction, now and
// whenever that direction changes (the label placed in a page of the other
// direction, or the page turned); its vertical alignment is kept.
void keepAtStart(QLabel* label);
// The same at the end of the label's direction.
void keepAtEnd(QLabel* label);

}  // namespace qm::ui
