#pragma once

// `SheetScrollArea`: the scrolling body of a sheet or modal card. It asks
// for its content's whole height at the width it is given, so the card
// grows to show everything and only what the window has no room for
// scrolls.
//
// A plain QScrollArea is the wrong part for this: its size hint stops at
// 24 lines of its own font, which is the Latin face, while Arabic and Urdu
// lines are much taller, and it reads its content's hint for no particular
// width, which for wrapped text is a guess. A sheet built on one cuts off
// what comes last (its buttons) in some languages and keeps empty space in
// others.
//
// Made resizable, without a frame and without a horizontal scroll bar, as
// every sheet wants its body.

#include <QtWidgets/QScrollArea>

namespace qm::ui {

class SheetScrollArea : public QScrollArea {
 public:
  explicit SheetScrollArea(QWidget* parent = nullptr);

  bool hasHeightForWidth() const override;
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;
};

}  // namespace qm::ui
