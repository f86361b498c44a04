#pragma once

// The side a painted text stands on, by the direction of the widget it is
// painted in. QPainter lays text out in the application's direction, not
// the widget's, and turns every alignment that is not absolute by it: a
// plain Qt::AlignLeft lands on the right in a right-to-left application,
// and Qt::AlignLeading follows the application whatever the widget's own
// direction (a right-to-left window in a left-to-right application, a
// left-to-right field in a right-to-left one). Painters that place a text
// by the widget's (or an item option's) direction take its alignment from
// here: absolute, so no painter turns it again.

#include <QtCore/qnamespace.h>

namespace qm::ui {

// `alignment` with its leading or trailing side (leading when it names no
// horizontal side) resolved for a layout of `direction`, as an absolute
// alignment; its vertical flags kept. An absolute alignment is kept as it
// is.
inline Qt::Alignment textSide(Qt::LayoutDirection direction, Qt::Alignment alignment) {
  if (alignment.testFlag(Qt::AlignAbsolute)) return alignment;
  if (!(alignment & Qt::AlignHorizontal_Mask)) alignment |= Qt::AlignLeading;
  if (direction == Qt::RightToLeft && (alignment & (Qt::AlignLeft | Qt::AlignRight))) {
    alignment ^= Qt::AlignLeft | Qt::AlignRight;
  }
  return alignment | Qt::AlignAbsolute;
}

// The start and the end of a line in a layout of `direction`, absolute.
inline Qt::Alignment leadingSide(Qt::LayoutDirection direction) { return textSide(direction, Qt::AlignLeading); }
inline Qt::Alignment trailingSide(Qt::LayoutDirection direction) { return textSide(direction, Qt::AlignTrailing); }

}  // namespace qm::ui
