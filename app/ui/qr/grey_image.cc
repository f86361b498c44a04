#include "app/ui/qr/grey_image.h"

#include <algorithm>
#include <cstring>
#include <optional>

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QImageReader>

namespace qm::ui {

namespace grey_image_detail {

// The reader's limit in whole megabytes, the same 64 MiB the size check
// allows.
constexpr int kAllocationLimitMb = static_cast<int>(kMaxImageDecodedBytes / (1024 * 1024));

ImageRead readWith(QImageReader& reader, std::optional<std::uint64_t> fileBytes) {
  reader.setAllocationLimit(kAllocationLimitMb);
  const QSize size = reader.size();
  // The size the header declares decides before any pixel is decoded; a
  // reader that cannot tell it still stops at the allocation limit.
  if (size.isValid() && imageRefused(fileBytes, size.width(), size.height())) return ImageRefusedRead{};
  QImage image;
  if (!reader.read(&image) || image.isNull()) return ImageRefusedRead{};
  if (imageRefused(fileBytes, image.width(), image.height())) return ImageRefusedRead{};
  return greyFrameOf(image);
}

Future<ImageRead> readPicked(Future<std::optional<std::string>> picking) {
  std::optional<std::string> path = co_await picking;
  if (!path) co_return ImageRead();
  co_return readImageFile(*path);
}

}  // namespace grey_image_detail

namespace gi = grey_image_detail;

GreyFrame greyFrameOf(const QImage& image, int longSide) {
  GreyFrame frame;
  if (image.isNull()) return frame;
  QImage picture = image;
  const int side = std::max(image.width(), image.height());
  if (longSide > 0 && side > longSide) {
    // Smooth scaling keeps the modules' edges: a nearest pick of every
    // second pixel loses thin modules of a small code.
    picture = image.scaled(longSide, longSide, Qt::KeepAspectRatio, Qt::SmoothTransformation);
  }
  if (picture.format() != QImage::Format_Grayscale8) picture = picture.convertToFormat(QImage::Format_Grayscale8);
  frame.width = picture.width();
  frame.height = picture.height();
  frame.pixels.resize(static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height));
  // Rows of a QImage are padded to four bytes; the frame's are not.
  for (int y = 0; y < frame.height; ++y) {
    std::memcpy(frame.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width),
                picture.constScanLine(y), static_cast<std::size_t>(frame.width));
  }
  return frame;
}

ImageRead readImageFile(const std::string& path) {
  const QFileInfo info(QString::fromStdString(path));
  if (!info.isFile()) return ImageRefusedRead{};
  const auto bytes = static_cast<std::uint64_t>(info.size());
  if (bytes > kMaxImageFileBytes) return ImageRefusedRead{};
  QImageReader reader(info.filePath());
  return gi::readWith(reader, bytes);
}

ImageRead readImageBytes(const QByteArray& bytes) {
  QByteArray copy = bytes;
  QBuffer buffer(&copy);
  buffer.open(QIODevice::ReadOnly);
  QImageReader reader(&buffer);
  return gi::readWith(reader, std::nullopt);
}

ImageRead clipboardImage() {
  const QMimeData* mime = QGuiApplication::clipboard()->mimeData();
  if (mime == nullptr) return ImageRead();
  // Encoded bytes go through the reader and its limits; only an image that
  // is already a picture in this process (copied from our own window) is
  // taken as it is, after the same size check.
  for (const char* type : {"image/png", "image/jpeg", "image/gif", "image/webp", "image/bmp"}) {
    if (mime->hasFormat(QString::fromLatin1(type))) return readImageBytes(mime->data(QString::fromLatin1(type)));
  }
  if (!mime->hasImage()) return ImageRead();
  const QImage image = qvariant_cast<QImage>(mime->imageData());
  if (image.isNull() || imageRefused(std::nullopt, image.width(), image.height())) return ImageRefusedRead{};
  return greyFrameOf(image);
}

Future<ImageRead> pickImageFile(FilePanels& panels, std::string title, std::string filterLabel) {
  return gi::readPicked(panels.pickImage(std::move(title), std::move(filterLabel)));
}

}  // namespace qm::ui
