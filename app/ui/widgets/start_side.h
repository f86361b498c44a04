#pragma once

// A label's text at the start edge of the label's own direction. A QLabel
// places its text by the direction of the text's first letter, not by its
// own: a text that begins with a figure or a Latin letter (an amount, an id,
// a word left untranslated) stands at the left of a right-to-left screen.

class QLabel;

namespace qm::ui {

// Keeps `label`'s text at the start of the label's direction, now and
// whenever that direction changes (the label placed in a page of the other
// direction, or the page turned); its vertical alignment is kept.
void keepAtStart(QLabel* label);

}  // namespace qm::ui
