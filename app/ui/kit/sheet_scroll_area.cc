/*
 * Answers the layout's size questions from the body widget, taking the frame and viewport margins
 * off the width and adding them back to the height. With no body set, both answers come from
 * QScrollArea. A layout request on the body makes the area ask its parent layout to measure again.
 */
#include "app/ui/kit/sheet_scroll_area.h"

#include <algorithm>

#include <QtCore/QEvent>

namespace qm::ui {

SheetScrollArea::SheetScrollArea(QWidget* parent) : QScrollArea(parent) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

bool SheetScrollArea::hasHeightForWidth() const { return widget() != nullptr; }

int SheetScrollArea::heightForWidth(int width) const {
  const QWidget* body = widget();
  if (body == nullptr) return QScrollArea::heightForWidth(width);
  const QMargins margins = viewportMargins();
  const int frame = 2 * frameWidth();
  // A width smaller than the margins would go negative here, so it stops at 0.
  const int inner = std::max(0, width - frame - margins.left() - margins.right());
  const int wanted = body->hasHeightForWidth() ? body->heightForWidth(inner) : body->sizeHint().height();
  return std::max(wanted, body->minimumSizeHint().height()) + frame + margins.top() + margins.bottom();
}

QSize SheetScrollArea::sizeHint() const {
  const QWidget* body = widget();
  if (body == nullptr) return QScrollArea::sizeHint();
  const int w = body->sizeHint().width() + 2 * frameWidth() + viewportMargins().left() + viewportMargins().right();
  return {w, heightForWidth(w)};
}

// QScrollArea filters its body's events once setWidget() has run; the base call keeps its own
// handling of them.
bool SheetScrollArea::eventFilter(QObject* watched, QEvent* event) {
  // The body's lines changed (a text written again, a part shown): the
  // height asked for changes with them, and the card must hear of it.
  if (watched == widget() && event->type() == QEvent::LayoutRequest) updateGeometry();
  return QScrollArea::eventFilter(watched, event);
}

}  // namespace qm::ui
