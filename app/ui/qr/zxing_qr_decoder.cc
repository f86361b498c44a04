#include "app/ui/qr/zxing_qr_decoder.h"

#include <ZXing/BarcodeFormat.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>
#include <ZXing/Result.h>

// ZXing's Error.h defines these as macros; our errors of the same names
// must stay reachable in the rest of the unit.
#undef FormatError
#undef ChecksumError
#undef UnsupportedError

namespace qm::ui {

ScanCapture ZxingQrDecoder::decode(const GreyFrame& frame) const {
  ScanCapture capture;
  // A frame whose pixels do not cover its size is not a picture to read.
  if (frame.width <= 0 || frame.height <= 0 ||
      frame.pixels.size() < static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height)) {
    return capture;
  }
  const ZXing::ImageView view(frame.pixels.data(), frame.width, frame.height, ZXing::ImageFormat::Lum);
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  const ZXing::Results results = ZXing::ReadBarcodes(view, hints);
  capture.reserve(results.size());
  for (const ZXing::Result& result : results) {
    ScannedBarcode code;
    if (result.isValid()) code.text = result.text();
    code.format = ZXing::ToString(result.format());
    capture.push_back(std::move(code));
  }
  return capture;
}

}  // namespace qm::ui
