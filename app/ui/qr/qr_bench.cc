// The scanner's path for one camera frame beside ZXing alone, and drawing
// the code of a signed link beside libqrencode and a bare fill alone.
//
// BM_ScannerFramePath: a 1280 × 720 camera frame (NV12, as cameras give
// them) with one payment-key code, scaled to 640 on its long side, turned
// grey, decoded by ZXing and handed to the scanner's onDetect (which accepts
// it and closes); BM_ScannerFramePathFromRgb the same from an RGB picture.
// BM_BareReadBarcodes: ZXing's ReadBarcodes with the same hints on the same
// prepared 640-pixel grey buffer. Their ratio is the cost of our path.
//
// BM_CodeOfSignedLink: QrEncoder of a 300-character signed link, then the
// code's square painted at 240 × 240 as the card paints it.
// BM_BareEncodeData plus BM_BareModuleFill: QRcode_encodeData of the same
// text, and the same modules (with the quiet zone) filled into a 240 × 240
// QImage by hand.

#include <benchmark/benchmark.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtMultimedia/QVideoFrame>
#include <QtMultimedia/QVideoFrameFormat>
#include <QtWidgets/QApplication>

#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/models/console_line.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/pay/code_card.h"
#include "app/ui/pay/model/qr_scanner_model.h"
#include "app/ui/qr/camera_frame_source.h"
#include "app/ui/qr/grey_image.h"
#include "app/ui/qr/qr_encoder.h"
#include "app/ui/qr/zxing_qr_decoder.h"
#include "platform/async/event_loop.h"
#include "testing/private_runtime_folder.h"

// After ours: ZXing's Error.h defines macros named like our errors.
#include <ZXing/BarcodeFormat.h>
#include <ZXing/DecodeHints.h>
#include <ZXing/ImageView.h>
#include <ZXing/ReadBarcode.h>
#include <qrencode.h>

// ZXing's Error.h defines these as macros; our errors of the same names
// must stay reachable in the rest of the unit.
#undef FormatError
#undef ChecksumError
#undef UnsupportedError

namespace qm::ui {
namespace qr_bench {

const std::string kKey = "03" + std::string(64, 'a');

QImage cameraPicture() {
  const QrMatrix matrix = *QrEncoder::encode(kKey);
  QImage picture(1280, 720, QImage::Format_RGB32);
  picture.fill(QColor(170, 170, 170));
  QPainter painter(&picture);
  const int module = 8;
  const int side = (matrix.size + 8) * module;
  const int left = (1280 - side) / 2;
  const int top = (720 - side) / 2;
  painter.fillRect(left, top, side, side, Qt::white);
  for (int y = 0; y < matrix.size; ++y)
    for (int x = 0; x < matrix.size; ++x)
      if (matrix.at(x, y)) painter.fillRect(left + (x + 4) * module, top + (y + 4) * module, module, module, Qt::black);
  return picture;
}

// The picture as a camera hands it over: NV12, its luma plane first.
QVideoFrame cameraFrame(const QImage& picture) {
  QVideoFrame frame(QVideoFrameFormat(picture.size(), QVideoFrameFormat::Format_NV12));
  frame.map(QVideoFrame::WriteOnly);
  for (int y = 0; y < picture.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    uchar* luma = frame.bits(0) + y * frame.bytesPerLine(0);
    for (int x = 0; x < picture.width(); ++x) luma[x] = static_cast<uchar>(qGray(row[x]));
  }
  std::memset(frame.bits(1), 128, static_cast<std::size_t>(frame.mappedBytes(1)));
  frame.unmap();
  return frame;
}

void BM_ScannerFramePath(benchmark::State& state) {
  const QVideoFrame picture = cameraFrame(cameraPicture());
  auto loop = EventLoop::createVirtual();
  app::ConsoleCapture console;
  auto decoder = std::make_shared<ZxingQrDecoder>();
  const l10n::Formats formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en"));
  std::size_t accepted = 0;
  for (auto _ : state) {
    Lifetime life;
    QrScannerModel::Deps deps;
    deps.decoder = decoder;
    deps.decodeInline = true;
    deps.close = [&accepted](std::string) { ++accepted; };
    deps.formats = [&formats] { return formats; };
    QrScannerModel model(ScanMode::paymentKey, std::move(deps), life.ref());
    model.onFrame(greyFrameOfVideo(picture, kCameraLongSide));
    loop->runUntilIdle();
    console.clear();
  }
  if (accepted != static_cast<std::size_t>(state.iterations())) state.SkipWithError("a frame was not accepted");
}
BENCHMARK(BM_ScannerFramePath)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The same from an RGB picture (a camera that gives no YUV format).
void BM_ScannerFramePathFromRgb(benchmark::State& state) {
  const QImage picture = cameraPicture();
  auto loop = EventLoop::createVirtual();
  app::ConsoleCapture console;
  auto decoder = std::make_shared<ZxingQrDecoder>();
  const l10n::Formats formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en"));
  std::size_t accepted = 0;
  for (auto _ : state) {
    Lifetime life;
    QrScannerModel::Deps deps;
    deps.decoder = decoder;
    deps.decodeInline = true;
    deps.close = [&accepted](std::string) { ++accepted; };
    deps.formats = [&formats] { return formats; };
    QrScannerModel model(ScanMode::paymentKey, std::move(deps), life.ref());
    model.onFrame(greyFrameOf(picture, kCameraLongSide));
    loop->runUntilIdle();
    console.clear();
  }
  if (accepted != static_cast<std::size_t>(state.iterations())) state.SkipWithError("a frame was not accepted");
}
BENCHMARK(BM_ScannerFramePathFromRgb)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_BareReadBarcodes(benchmark::State& state) {
  const GreyFrame prepared = greyFrameOfVideo(cameraFrame(cameraPicture()), kCameraLongSide);
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setTryHarder(true);
  std::size_t found = 0;
  for (auto _ : state) {
    const ZXing::ImageView view(prepared.pixels.data(), prepared.width, prepared.height, ZXing::ImageFormat::Lum);
    ZXing::Results results = ZXing::ReadBarcodes(view, hints);
    found += results.size();
    benchmark::DoNotOptimize(results);
  }
  if (found != static_cast<std::size_t>(state.iterations())) state.SkipWithError("a code was not found");
}
BENCHMARK(BM_BareReadBarcodes)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The camera path's first half alone: where the time of a frame goes.
void BM_CameraFrameToGrey(benchmark::State& state) {
  const QVideoFrame picture = cameraFrame(cameraPicture());
  for (auto _ : state) benchmark::DoNotOptimize(greyFrameOfVideo(picture, kCameraLongSide));
}
BENCHMARK(BM_CameraFrameToGrey)->Unit(benchmark::kMillisecond)->MinTime(1.0);

// A signed link of 300 characters.
std::string signedLink() {
  std::string link = "https://quillmoor.app/pay?n=main&p=02" + std::string(64, 'b') + "&name=Ada%20Lovelace&sig=";
  link += std::string(300 - link.size(), 'Q');
  return link;
}

void BM_CodeOfSignedLink(benchmark::State& state) {
  const std::string link = signedLink();
  QrSquare square;
  square.setSide(240);
  square.resize(240, 240);
  QImage target(240, 240, QImage::Format_RGB32);
  for (auto _ : state) {
    square.setMatrix(QrEncoder::encode(link));
    static_cast<QWidget&>(square).render(&target);
    benchmark::DoNotOptimize(target.constBits());
  }
  state.counters["modules"] = square.matrix() ? square.matrix()->size : 0;
}
BENCHMARK(BM_CodeOfSignedLink)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_BareEncodeData(benchmark::State& state) {
  const std::string link = signedLink();
  for (auto _ : state) {
    QRcode* code = QRcode_encodeData(static_cast<int>(link.size()), reinterpret_cast<const unsigned char*>(link.data()),
                                     0, QR_ECLEVEL_L);
    benchmark::DoNotOptimize(code->data);
    QRcode_free(code);
  }
}
BENCHMARK(BM_BareEncodeData)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

void BM_BareModuleFill(benchmark::State& state) {
  const QrMatrix matrix = *QrEncoder::encode(signedLink());
  const int total = matrix.size + 8;
  const int scale = 240 / total;
  const int left = (240 - scale * total) / 2;
  QImage target(240, 240, QImage::Format_RGB32);
  for (auto _ : state) {
    target.fill(Qt::white);
    for (int y = 0; y < matrix.size; ++y) {
      for (int row = 0; row < scale; ++row) {
        auto* line = reinterpret_cast<QRgb*>(target.scanLine(left + (y + 4) * scale + row));
        for (int x = 0; x < matrix.size; ++x) {
          if (!matrix.at(x, y)) continue;
          QRgb* at = line + left + (x + 4) * scale;
          for (int k = 0; k < scale; ++k) at[k] = qRgb(0, 0, 0);
        }
      }
    }
    benchmark::DoNotOptimize(target.constBits());
  }
}
BENCHMARK(BM_BareModuleFill)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace qr_bench
}  // namespace qm::ui

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const qm::testing::PrivateRuntimeFolder runtime;
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
