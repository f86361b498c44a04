#include "app/ui/qr/qr_encoder.h"

#include <memory>

#include <qrencode.h>

namespace qm::ui {

std::optional<QrMatrix> QrEncoder::encode(std::string_view text) {
  // QRcode_encodeData takes the bytes as given (a NUL inside is kept) in
  // 8-bit mode; version 0 asks for the smallest that fits.
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(text.size()), reinterpret_cast<const unsigned char*>(text.data()), 0,
                        QR_ECLEVEL_L),
      &QRcode_free);
  if (!code || code->width <= 0) return std::nullopt;
  QrMatrix matrix;
  matrix.size = code->width;
  const std::size_t count = static_cast<std::size_t>(code->width) * static_cast<std::size_t>(code->width);
  matrix.dark.resize(count);
  // The lowest bit of each byte is the module's colour; the others say what
  // part of the symbol it belongs to.
  for (std::size_t i = 0; i < count; ++i) matrix.dark[i] = (code->data[i] & 1u) != 0;
  return matrix;
}

}  // namespace qm::ui
