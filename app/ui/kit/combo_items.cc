#include "app/ui/kit/combo_items.h"

#include <QtWidgets/QComboBox>

namespace qm::ui {

void setComboItems(QComboBox& box, const std::vector<ComboItem>& items, std::optional<int> current) {
  bool same = box.count() == static_cast<int>(items.size());
  for (int i = 0; same && i < box.count(); ++i) same = box.itemData(i) == items[static_cast<std::size_t>(i)].data;
  if (same) {
    for (int i = 0; i < box.count(); ++i) {
      const QString& text = items[static_cast<std::size_t>(i)].text;
      if (box.itemText(i) != text) box.setItemText(i, text);
    }
  } else {
    box.clear();
    for (const ComboItem& item : items) box.addItem(item.text, item.data);
  }
  const int index = current.value_or(-1);
  if (box.currentIndex() != index) box.setCurrentIndex(index);
}

}  // namespace qm::ui
