/*
 * Draws the SVG pictures that are compiled in, parsing each one when it is first asked for and
 * keeping the parsed form until the process ends. Size, drawing and tinting go through that same
 * cache.
 */
#include "app/ui/widgets/branding.h"

#include <QPainter>
#include <QSvgRenderer>

#include <array>
#include <memory>
#include <string_view>

#include "app/ui/widgets/branding_files.h"

namespace qm::ui {
namespace {

QSvgRenderer& renderer(BrandPicture picture) {
  static std::array<std::unique_ptr<QSvgRenderer>, 4> renderers;
  auto& slot = renderers[static_cast<std::size_t>(picture)];
  if (!slot) {
    // The enum's value is the index, so this order must follow BrandPicture: background has the
    // value 3 and reads the fourth name.
    static constexpr std::array<std::string_view, 4> names = {"emblem", "emblem_ring", "emblem_letters", "background"};
    const std::string_view bytes = detail::embeddedBrandingFile(names[static_cast<std::size_t>(picture)]);
    slot = std::make_unique<QSvgRenderer>(QByteArray(bytes.data(), qsizetype(bytes.size())));
  }
  return *slot;
}

}  // namespace

QSizeF brandPictureSize(BrandPicture picture) { return renderer(picture).viewBoxF().size(); }

void drawBrandPicture(QPainter& painter, BrandPicture picture, const QRectF& target) {
  renderer(picture).render(&painter, target);
}

QImage tintedBrandPicture(BrandPicture picture, QSize size, const QColor& colour) {
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  drawBrandPicture(painter, picture, QRectF(QPointF(0, 0), QSizeF(size)));
  // Source-in keeps the colour only as far as the pixel below is opaque, so transparent parts stay
  // transparent.
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(image.rect(), colour);
  return image;
}

}  // namespace qm::ui
