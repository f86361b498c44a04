#include "app/ui/kit/combo_items.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtWidgets/QComboBox>

namespace qm::ui {

void setComboItems(QComboBox& box, const std::vector<ComboItem>& items, std::optional<int> current) {
  bool same = box.count() == static_cast<int>(items.size());
  for (int i = 0; same && i < box.count(); ++i) same = box.itemData(i) == items[static_cast<std::size_t>(i)].data;
  bool written = !same;
  if (same) {
    for (int i = 0; i < box.count(); ++i) {
      const QString& text = items[static_cast<std::size_t>(i)].text;
      if (box.itemText(i) == text) continue;
      box.setItemText(i, text);
      written = true;
    }
  } else {
    box.clear();
    for (const ComboItem& item : items) box.addItem(item.text, item.data);
  }
  // Qt keeps the minimum size of a box that adjusts to its contents from
  // the widest texts it ever held, and forgets it only on a change of
  // style: without one the box never narrows, and the texts beside it wrap
  // or shorten for nothing.
  if (written && box.sizeAdjustPolicy() == QComboBox::AdjustToContents) {
    QEvent restyled(QEvent::StyleChange);
    QCoreApplication::sendEvent(&box, &restyled);
  }
  const int index = current.value_or(-1);
  if (box.currentIndex() != index) box.setCurrentIndex(index);
}

}  // namespace qm::ui
