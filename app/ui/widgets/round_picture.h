#pragma once

// A picture drawn into a circle, as avatars show photos: the picture's
// centred square scaled to the circle's box and clipped to the circle.

class QPainter;
class QRectF;
class QImage;

namespace qm::ui {

void drawRoundPicture(QPainter& painter, const QRectF& circle, const QImage& picture);

}  // namespace qm::ui
