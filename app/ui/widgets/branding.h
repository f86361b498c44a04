#pragma once

// The application's own pictures, drawn as SVG and compiled in: the emblem,
// the ring and the letters of the turning emblem, and the lock screen's
// background. Each is black (and greys) on transparent or, for the
// background, on white; the views tint or recolour them.

#include <QImage>
#include <QRectF>

class QPainter;

namespace qm::ui {

enum class BrandPicture { emblem, emblemRing, emblemLetters, background };

// The picture's own size in its units (its aspect ratio).
QSizeF brandPictureSize(BrandPicture picture);
// The picture drawn into `target` (scaled to fill it).
void drawBrandPicture(QPainter& painter, BrandPicture picture, const QRectF& target);
// The picture at `size` device pixels in `colour`, keeping its own opacity
// (a solid colour drawn over it with source-in blending).
QImage tintedBrandPicture(BrandPicture picture, QSize size, const QColor& colour);

}  // namespace qm::ui
