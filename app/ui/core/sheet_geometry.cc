/*
 * Works out the sheet's size and place in integer arithmetic; the width comes first, as the
 * geometry takes it as given.
 */
#include "app/ui/core/sheet_geometry.h"

#include <algorithm>

namespace qm::ui {

int adaptiveSheetWidth(int paneWidth, int contentMaxWidth) {
  const int offered = std::min(paneWidth, SheetGeometry::kMaxWidth);
  // The minimum is applied last and so wins: a pane 200 wide still gives 280.
  return std::max(SheetGeometry::kMinWidth, std::min(contentMaxWidth, offered));
}

SheetGeometry adaptiveSheetGeometry(int paneWidth, int paneHeight, int windowHeight, int sheetWidth,
                                    int contentHeight) {
  SheetGeometry g;
  g.maxHeight = std::max(0, windowHeight) * SheetGeometry::kMaxHeightPercent / 100;
  const int height = std::min(std::max(0, contentHeight) + SheetGeometry::kContentTop, g.maxHeight);
  g.card.width = sheetWidth;
  g.card.height = height;
  // A card wider than its pane starts at 0: (200 - 280) / 2 would give -40.
  g.card.x = std::max(0, (paneWidth - sheetWidth) / 2);
  g.card.y = std::max(0, (paneHeight - height) / 2);
  g.content = SheetRect{0, SheetGeometry::kContentTop, sheetWidth, std::max(0, height - SheetGeometry::kContentTop)};
  return g;
}

}  // namespace qm::ui
