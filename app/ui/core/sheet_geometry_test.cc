#include "app/ui/core/sheet_geometry.h"

#include <gtest/gtest.h>

namespace qm::ui {
namespace {

// Content that sets no width limit of its own.
constexpr int kNoLimit = 16777215;

TEST(SheetGeometryTest, CardIsBoundedByWidthLimitsAndTheWindowHeight) {
  struct Case {
    const char* name;
    int paneWidth, paneHeight, windowHeight;
    int contentMaxWidth, contentHeight;
    SheetRect card;
    int maxHeight;
  };
  const Case cases[] = {
      // Wide content in a large window: the widest card; tall content stops
      // at 85 % of 900.
      {"large window, tall content", 1200, 852, 900, kNoLimit, 5000, {340, 43, 520, 765}, 765},
      {"large window, short content", 1200, 852, 900, kNoLimit, 180, {340, 326, 520, 200}, 765},
      {"window 500 high", 760, 452, 500, 600, 1000, {120, 13, 520, 425}, 425},
      {"content narrower than 280 still gets 280", 760, 452, 500, 100, 50, {240, 191, 280, 70}, 425},
      {"content at most 400 wide gets 400", 760, 600, 700, 400, 100, {180, 240, 400, 120}, 595},
      {"pane narrower than 520 limits the card", 400, 600, 700, 600, 100, {0, 240, 400, 120}, 595},
      {"pane narrower than 280 still gets 280", 200, 600, 700, 600, 100, {0, 240, 280, 120}, 595},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int width = adaptiveSheetWidth(c.paneWidth, c.contentMaxWidth);
    const SheetGeometry g = adaptiveSheetGeometry(c.paneWidth, c.paneHeight, c.windowHeight, width, c.contentHeight);
    EXPECT_EQ(g.card, c.card);
    EXPECT_EQ(g.maxHeight, c.maxHeight);
    EXPECT_GE(g.card.width, SheetGeometry::kMinWidth);
    EXPECT_LE(g.card.width, SheetGeometry::kMaxWidth);
    // The content starts 20 below the card's top and fills the rest.
    EXPECT_EQ(g.content, (SheetRect{0, 20, g.card.width, g.card.height - 20}));
  }
}

}  // namespace
}  // namespace qm::ui
