#pragma once

// Where an adaptive sheet sits: a card at least 280 and at most 520 wide and
// at most 85 % of the window's current height, centred over the pane that
// opened it, its content starting 20 below the card's top edge. Pure
// functions of the sizes, in logical pixels, so the rule is tested without a
// display.

namespace qm::ui {

struct SheetRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  friend bool operator==(const SheetRect&, const SheetRect&) = default;
};

struct SheetGeometry {
  static constexpr int kMinWidth = 280;
  static constexpr int kMaxWidth = 520;
  // The share of the window's height a card may take, in percent.
  static constexpr int kMaxHeightPercent = 85;
  static constexpr int kContentTop = 20;
  static constexpr int kCornerRadius = 28;

  // The card, in the pane's coordinates.
  SheetRect card;
  // The content, in the card's coordinates.
  SheetRect content;
  // The tallest the card may be.
  int maxHeight = 0;
};

// The card's width over a pane `paneWidth` wide for content at most
// `contentMaxWidth` wide: the widest the pane and the content allow within
// 280..520; 280 even when the pane or the content is narrower.
int adaptiveSheetWidth(int paneWidth, int contentMaxWidth);

// The card for content `contentHeight` tall at the width adaptiveSheetWidth
// gave, over a pane of the given size in a window `windowHeight` tall. The
// card is centred over the pane and never starts left of or above it.
SheetGeometry adaptiveSheetGeometry(int paneWidth, int paneHeight, int windowHeight, int sheetWidth,
                                    int contentHeight);

}  // namespace qm::ui
