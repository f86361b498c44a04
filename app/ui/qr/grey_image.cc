#include "app/ui/qr/grey_image.h"

#include <algorithm>
#include <vector>
#include <optional>

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QFileInfo>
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

int stepFor(int width, int height, int longSide) {
  const int side = std::max(width, height);
  if (longSide <= 0 || side <= longSide) return 1;
  // At most 16: the sums of a block stay within 16 bits.
  return std::clamp((side + longSide / 2) / longSide, 1, 16);
}

}  // namespace grey_image_detail

namespace gi = grey_image_detail;

GreyFrame greyFrameOfLuma(const std::uint8_t* bits, int bytesPerLine, int pixelStride, int width, int height,
                          int longSide) {
  GreyFrame frame;
  if (bits == nullptr || width <= 0 || height <= 0 || pixelStride <= 0) return frame;
  const int step = grey_image_detail::stepFor(width, height, longSide);
  frame.width = width / step;
  frame.height = height / step;
  frame.pixels.resize(static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height));
  // Locals, not the frame's fields: stores through a byte pointer could
  // change them, and the compiler would read them again every pixel.
  const int outWidth = frame.width;
  const int rows = frame.height;
  std::uint8_t* pixels = frame.pixels.data();
  if (step == 2 && pixelStride == 1) {
    // The camera's usual step, in one pass over each pair of rows.
    for (int y = 0; y < rows; ++y) {
      const std::uint8_t* __restrict a = bits + static_cast<std::ptrdiff_t>(2 * y) * bytesPerLine;
      const std::uint8_t* __restrict b = a + bytesPerLine;
      std::uint8_t* __restrict out = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(outWidth);
      for (int x = 0; x < outWidth; ++x) {
        const unsigned sum = static_cast<unsigned>(a[2 * x]) + a[2 * x + 1] + b[2 * x] + b[2 * x + 1];
        out[x] = static_cast<std::uint8_t>(sum >> 2);
      }
    }
    return frame;
  }
  const int used = outWidth * step;
  // Row by row: every `step` rows added into columns, then the columns
  // summed by blocks. Plain loops over whole rows, which the compiler turns
  // into vector code.
  std::vector<std::uint16_t> columns(static_cast<std::size_t>(used));
  // Dividing by the block's size as a multiplication: the mean, give or
  // take one grey level, never past 255.
  const std::uint32_t blockSize = static_cast<std::uint32_t>(step * step);
  const std::uint32_t scale = (65536u + blockSize - 1) / blockSize;
  for (int y = 0; y < rows; ++y) {
    std::fill(columns.begin(), columns.end(), std::uint16_t{0});
    std::uint16_t* __restrict column = columns.data();
    for (int row = 0; row < step; ++row) {
      const std::uint8_t* line = bits + static_cast<std::ptrdiff_t>(y * step + row) * bytesPerLine;
      if (pixelStride == 1) {
        for (int x = 0; x < used; ++x) column[x] = static_cast<std::uint16_t>(column[x] + line[x]);
      } else {
        for (int x = 0; x < used; ++x) column[x] = static_cast<std::uint16_t>(column[x] + line[x * pixelStride]);
      }
    }
    std::uint8_t* __restrict out = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(outWidth);
    if (step == 1) {
      for (int x = 0; x < outWidth; ++x) out[x] = static_cast<std::uint8_t>(column[x]);
      continue;
    }
    if (step == 2) {
      // The camera's usual step: a shift, no division.
      for (int x = 0; x < outWidth; ++x) {
        out[x] = static_cast<std::uint8_t>((column[2 * x] + column[2 * x + 1]) >> 2);
      }
      continue;
    }
    for (int x = 0; x < outWidth; ++x) {
      std::uint32_t sum = 0;
      for (int k = 0; k < step; ++k) sum += column[x * step + k];
      out[x] = static_cast<std::uint8_t>(std::min<std::uint32_t>(255u, (sum * scale) >> 16));
    }
  }
  return frame;
}

GreyFrame greyFrameOf(const QImage& image, int longSide) {
  if (image.isNull()) return GreyFrame{};
  const int width = image.width();
  const int height = image.height();
  const QImage::Format format = image.format();
  if (format == QImage::Format_Grayscale8) {
    return greyFrameOfLuma(image.constBits(), static_cast<int>(image.bytesPerLine()), 1, width, height, longSide);
  }
  if (format != QImage::Format_RGB32 && format != QImage::Format_ARGB32 &&
      format != QImage::Format_ARGB32_Premultiplied) {
    const QImage grey = image.convertToFormat(QImage::Format_Grayscale8);
    return greyFrameOfLuma(grey.constBits(), static_cast<int>(grey.bytesPerLine()), 1, width, height, longSide);
  }
  // 32-bit pixels: their luma (Rec. 601 in 8-bit fixed point, as Qt's
  // qGray) in one pass, then reduced as the camera's planes are.
  std::vector<std::uint8_t> luma(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  std::uint8_t* out = luma.data();
  for (int y = 0; y < height; ++y) {
    const auto* __restrict row = reinterpret_cast<const std::uint32_t*>(image.constScanLine(y));
    std::uint8_t* __restrict line = out + static_cast<std::size_t>(y) * static_cast<std::size_t>(width);
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = row[x];
      line[x] = static_cast<std::uint8_t>((((p >> 16) & 0xffu) * 77u + ((p >> 8) & 0xffu) * 150u + (p & 0xffu) * 29u) >> 8);
    }
  }
  return greyFrameOfLuma(luma.data(), width, 1, width, height, longSide);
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

Future<ImageRead> pastedImage(Clipboard& clipboard) {
  const std::optional<ClipboardImage> image = co_await clipboard.readImage();
  if (!image) co_return ImageRead();
  co_return readImageBytes(QByteArray(image->bytes.data(), static_cast<qsizetype>(image->bytes.size())));
}

Future<ImageRead> pickImageFile(FilePanels& panels, std::string title, std::string filterLabel) {
  return gi::readPicked(panels.pickImage(std::move(title), std::move(filterLabel)));
}

}  // namespace qm::ui
