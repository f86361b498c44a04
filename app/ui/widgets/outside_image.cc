/*
 * Decodes picture bytes through Qt's image reader with a cap on memory, and answers empty or
 * undecodable data with a null image, which callers can tell by isNull().
 */
#include "app/ui/widgets/outside_image.h"

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtGui/QImageReader>

namespace qm::ui {

namespace {
constexpr int kImageAllocationMb = 32;
}

QImage decodedOutsideImage(const db::Bytes& bytes) {
  QByteArray data(reinterpret_cast<const char*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  QBuffer buffer(&data);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  reader.setAllocationLimit(kImageAllocationMb);
  QImage image;
  if (!reader.read(&image)) return QImage();
  return image;
}

}  // namespace qm::ui
