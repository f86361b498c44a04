#pragma once

// `QrEncoder`: the QR symbol of a text, as a matrix of modules. The smallest
// version that holds the text's bytes at the lowest error correction level
// (L), in 8-bit mode, so a link stays as compact as a code can be; the text's
// bytes are taken as they are (UTF-8), never re-encoded.
//
// Qt-free: the card paints the matrix, tests draw pictures from it.

#include <optional>
#include <string_view>

#include "app/ui/qr/qr_matrix.h"

namespace qm::ui {

class QrEncoder {
 public:
  // The symbol of `text`, or none when it is too long for any QR version
  // (2,953 bytes at level L) or the encoder fails.
  static std::optional<QrMatrix> encode(std::string_view text);
};

}  // namespace qm::ui
