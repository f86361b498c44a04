#pragma once

// Writing a drop-down's entries again as a screen's state changes: where the
// box already holds the same entries in the same order (by their data), only
// their texts and the current entry change, so a list the person has open
// stays open, on the entry they were at; else the entries are made anew. A
// box that adjusts to its contents takes the width of its texts as they are
// now, narrower too (after a change of language to shorter words).

#include <optional>
#include <vector>

#include <QtCore/QString>
#include <QtCore/QVariant>

class QComboBox;

namespace qm::ui {

struct ComboItem {
  QString text;
  QVariant data;
};

// Shows `items` in `box`, `current` the index chosen (none: no entry).
void setComboItems(QComboBox& box, const std::vector<ComboItem>& items, std::optional<int> current);

}  // namespace qm::ui
