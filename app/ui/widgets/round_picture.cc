/*
 * Cuts the largest centred square from the picture and draws it scaled inside a circular clip.
 */
#include "app/ui/widgets/round_picture.h"

#include <algorithm>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

namespace qm::ui {

void drawRoundPicture(QPainter& painter, const QRectF& circle, const QImage& picture) {
  QPainterPath clip;
  clip.addEllipse(circle);
  painter.save();
  painter.setClipPath(clip);
  const int side = std::min(picture.width(), picture.height());
  // For 1200 x 800 the side is 800 and the square starts at (200, 0).
  const QRect source((picture.width() - side) / 2, (picture.height() - side) / 2, side, side);
  painter.drawImage(circle, picture, source);
  painter.restore();
}

}  // namespace qm::ui
