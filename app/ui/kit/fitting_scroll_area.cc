#include "app/ui/kit/fitting_scroll_area.h"

#include <algorithm>

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>
#include <QtGui/QResizeEvent>
#include <QtWidgets/QScrollBar>

namespace qm::ui {

FittingScrollArea::FittingScrollArea(QWidget* parent) : FittingScrollArea(Options{}, parent) {}

FittingScrollArea::FittingScrollArea(Options options, QWidget* parent) : QScrollArea(parent), options_(options) {
  setWidgetResizable(true);
  setFrameShape(QFrame::NoFrame);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
}

bool FittingScrollArea::hasHeightForWidth() const {
  if (options_.height == Options::Height::given) return QScrollArea::hasHeightForWidth();
  return widget() != nullptr;
}

int FittingScrollArea::heightForWidth(int width) const {
  const QWidget* body = widget();
  if (body == nullptr || options_.height == Options::Height::given) return QScrollArea::heightForWidth(width);
  const QMargins margins = viewportMargins();
  const int frame = 2 * frameWidth();
  const int inner = std::max(0, width - frame - margins.left() - margins.right());
  const int wanted = body->hasHeightForWidth() ? body->heightForWidth(inner) : body->sizeHint().height();
  return std::max(wanted, body->minimumSizeHint().height()) + frame + margins.top() + margins.bottom();
}

QSize FittingScrollArea::sizeHint() const {
  const QWidget* body = widget();
  if (body == nullptr || options_.height == Options::Height::given) return QScrollArea::sizeHint();
  const int w = body->sizeHint().width() + 2 * frameWidth() + viewportMargins().left() + viewportMargins().right();
  return {w, heightForWidth(w)};
}

QSize FittingScrollArea::minimumSizeHint() const {
  if (options_.minimumHeight) return {0, *options_.minimumHeight};
  return QScrollArea::minimumSizeHint();
}

bool FittingScrollArea::eventFilter(QObject* watched, QEvent* event) {
  // Qt's own handling first: on a resize of the content it places the
  // scroll bars for the content's new size.
  const bool filtered = QScrollArea::eventFilter(watched, event);
  if (watched != widget()) return filtered;
  if (options_.height == Options::Height::content) {
    // The content's lines changed: the height asked for changes with them,
    // and the card must hear of it.
    if (event->type() == QEvent::LayoutRequest) updateGeometry();
    return filtered;
  }
  // Qt has activated the content's own layout before its filters hear of
  // the request, so the height read here includes the parts just placed;
  // a resize is measured again only when the width, and with it the
  // wrapping, changed.
  if (event->type() == QEvent::LayoutRequest ||
      (event->type() == QEvent::Resize &&
       static_cast<QResizeEvent*>(event)->oldSize().width() != static_cast<QResizeEvent*>(event)->size().width())) {
    keepContentHeight();
  }
  return filtered;
}

void FittingScrollArea::resizeEvent(QResizeEvent* event) {
  QScrollArea::resizeEvent(event);
  // A taller area may hold the whole content with no scroll bar.
  if (options_.height == Options::Height::given && event->oldSize().height() != event->size().height()) {
    keepContentHeight();
  }
}

void FittingScrollArea::keepContentHeight() {
  QWidget* body = widget();
  if (body == nullptr || body->width() <= 0) return;
  const QMargins margins = viewportMargins();
  const int room = width() - 2 * frameWidth() - margins.left() - margins.right();
  const int high = height() - 2 * frameWidth() - margins.top() - margins.bottom();
  const int whole = body->heightForWidth(room);
  const bool fits = whole >= 0 && whole <= high;
  setVerticalScrollBarPolicy(fits ? Qt::ScrollBarAlwaysOff : Qt::ScrollBarAsNeeded);
  const int needed = fits ? whole : body->heightForWidth(room - verticalScrollBar()->sizeHint().width());
  if (needed < 0 || needed == body->minimumHeight()) return;
  body->setMinimumHeight(needed);
  // The content is no child of a layout that would tell the area.
  QEvent request(QEvent::LayoutRequest);
  QCoreApplication::sendEvent(this, &request);
}

}  // namespace qm::ui
