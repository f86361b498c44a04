#pragma once

// `ZxingQrDecoder`: the scanner's `QrDecoder` over ZXing. It looks for QR
// codes only, trying harder (rotations, inverted and smaller pictures) so a
// code held at an angle in a dim room is still read, and gives every code
// it found in ZXing's order with its text as UTF-8.
//
// Stateless: one decoder may serve several threads.

#include "app/ui/pay/model/qr_scanner_model.h"

namespace qm::ui {

class ZxingQrDecoder final : public QrDecoder {
 public:
  ScanCapture decode(const GreyFrame& frame) const override;
};

}  // namespace qm::ui
