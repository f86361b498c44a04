/*
 * Encodes texts to QR symbols, paints them into pictures and checks that the decoder and the
 * scanner model get the same text back. Camera cases go through synthetic 1280 × 720 pictures or
 * hand-filled video frames, are reduced to grey and then decoded; file and clipboard cases go
 * through real PNG bytes and Qt's own clipboard. Scanner cases share a fixture whose model reports
 * an accepted text by appending it to `closed`, so that list is emptied before a new model runs.
 * Waiting is done by driving the fixture's event loop until the model is done or shows a message,
 * with a limit of ten seconds.
 */
#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QMimeData>
#include <QtCore/QTemporaryDir>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QTransform>
#include <QtMultimedia/QVideoFrame>
#include <QtMultimedia/QVideoFrameFormat>
#include <QtWidgets/QApplication>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/models/console_line.h"
#include "app/ui/core/clipboard.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/core/lifetime.h"
#include "app/ui/kit/desktop_ports.h"
#include "app/ui/pay/code_card.h"
#include "app/ui/pay/model/qr_scanner_model.h"
#include "app/ui/qr/camera_frame_source.h"
#include "app/ui/qr/grey_image.h"
#include "app/ui/qr/qr_encoder.h"
#include "app/ui/qr/zxing_qr_decoder.h"
#include "app/ui/style/applied_theme.h"
#include "app/ui/theme/built_in_theme.h"
#include "platform/async/event_loop.h"

namespace qm::ui {
namespace qr_round_trip_test {

// A payment link carrying no payment key, so only the key of a frame that
// holds both is acceptable in payment-key mode.
const std::string kLink = "https://quillmoor.app/pay?n=main&name=Ada%20Lovelace&amount=1500&sig=" + std::string(86, 'b');
// Upper case on purpose: the decoder must return these letters unchanged, while the scanner hands
// on the lower-case form below. Comparing with one or the other shows which of the two was at
// work.
const std::string kKey = "03" + std::string(64, 'A');
const std::string kLowerKey = "03" + std::string(64, 'a');
// 34 bytes long. At level L in 8-bit mode a 25-module symbol holds 32 bytes and a 29-module one
// 53, hence the size of 29 expected below.
const std::string kAddress = "mipcBbFg9gMiCh81Kj8tqqdgoZub1ZJRfn";

l10n::Formats english() { return l10n::Formats("en", l10n::Locale::parse("en"), *l10n::catalogueNamed("en")); }

// The modules as black squares of `module` pixels on white, with four white
// modules around them, in an RGB picture like a camera's.
QImage drawn(const QrMatrix& matrix, int module) {
  // Four light modules on both sides make the 8: a 29-module address at 6 pixels a module gives
  // (29 + 8) × 6 = 222 pixels.
  const int side = (matrix.size + 8) * module;
  QImage image(side, side, QImage::Format_RGB32);
  image.fill(Qt::white);
  QPainter painter(&image);
  for (int y = 0; y < matrix.size; ++y)
    for (int x = 0; x < matrix.size; ++x)
      if (matrix.at(x, y)) painter.fillRect((x + 4) * module, (y + 4) * module, module, module, Qt::black);
  return image;
}

// Adds ±`amount` of noise to every pixel, the same every run.
void addNoise(QImage& image, int amount) {
  // A fixed seed and unsigned arithmetic that wraps at 32 bits give the same noise on any machine,
  // so a failure can be repeated.
  std::uint32_t state = 12345;
  for (int y = 0; y < image.height(); ++y) {
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < image.width(); ++x) {
      state = state * 1664525u + 1013904223u;
      // The top byte is folded into -amount..amount. With an amount of 40 the first state's top
      // byte is 5, and 5 % 81 - 40 = -35, so a wall pixel of 170 becomes 135.
      const int shift = static_cast<int>(state >> 24) % (2 * amount + 1) - amount;
      // Without the clamp, noise on the black and white modules would leave 0..255 and wrap to the
      // opposite shade in `qRgb`.
      const int grey = std::clamp(qGray(row[x]) + shift, 0, 255);
      row[x] = qRgb(grey, grey, grey);
    }
  }
}

// A 1280 × 720 camera picture of grey wall with the codes side by side,
// turned by `rotation` degrees, with noise; then the camera's path to grey.
GreyFrame cameraFrame(const std::vector<std::string>& texts, int module, int rotation, int noise) {
  QImage picture(1280, 720, QImage::Format_RGB32);
  picture.fill(QColor(170, 170, 170));
  {
    // The painter lives only in this block, so painting has ended before the picture is turned or
    // its pixels are rewritten.
    QPainter painter(&picture);
    int left = 40;
    for (const std::string& text : texts) {
      const std::optional<QrMatrix> matrix = QrEncoder::encode(text);
      // A text that cannot be encoded is left out without a failure here; the picture then simply
      // holds one code fewer.
      if (!matrix) continue;
      const QImage code = drawn(*matrix, module);
      painter.drawImage(left, (720 - code.height()) / 2, code);
      // Codes stand 40 pixels apart. For the link and the key at 6 pixels a module, the link's 57
      // × 6 = 342 pixels start at 40 and the key starts at 40 + 342 + 40 = 422, ending at 668.
      left += code.width() + 40;
    }
  }
  if (rotation != 0) picture = picture.transformed(QTransform().rotate(rotation));
  // Noise comes after turning but before scaling, as on a real sensor, so the 2 × 2 averaging then
  // smooths part of it away.
  if (noise > 0) addNoise(picture, noise);
  return greyFrameOf(picture, kCameraLongSide);
}

std::string decodedText(const GreyFrame& frame) {
  const ScanCapture capture = ZxingQrDecoder().decode(frame);
  // Anything but exactly one readable code becomes a text such as "<0 codes>", which matches no
  // expected text and shows the count in the failure message.
  if (capture.size() != 1 || !capture.front().text) return "<" + std::to_string(capture.size()) + " codes>";
  return *capture.front().text;
}

TEST(QrEncoderRoundTrip, EncodedTextsDecodeToExactlyTheirBytes) {
  struct Case {
    const char* name;
    std::string text;
    int size;  // 0: any
  };
  // Sizes of 21 and 177 are the smallest and largest symbols; 2953 bytes is the most that level L
  // holds, and one byte more must give none.
  const Case cases[] = {
      {"address", kAddress, 29},
      {"key", kKey, 0},
      {"link", kLink, 0},
      {"text beyond ASCII", "Zoë pays 東京 ✓", 0},
      {"one character", "x", 21},
      {"largest version", std::string(2953, 'q'), 177},
  };
  for (const Case& c : cases) {
    const std::optional<QrMatrix> matrix = QrEncoder::encode(c.text);
    ASSERT_TRUE(matrix) << c.name;
    // A symbol of version v has 17 + 4v modules a side: 29 is version 3, as (29 - 17) / 4 = 3.
    EXPECT_EQ((matrix->size - 17) % 4, 0) << c.name;
    EXPECT_EQ(matrix->dark.size(), static_cast<std::size_t>(matrix->size * matrix->size)) << c.name;
    if (c.size != 0) {
      EXPECT_EQ(matrix->size, c.size) << c.name;
    }
    // No long side is given, so the picture keeps its full size; the largest symbol is (177 + 8) ×
    // 4 = 740 pixels wide.
    EXPECT_EQ(decodedText(greyFrameOf(drawn(*matrix, 4))), c.text) << c.name;
  }
  EXPECT_FALSE(QrEncoder::encode(std::string(2954, 'q'))) << "too long for any version";
}

// The scanner model wired to the real decoder, image reader and Qt clipboard, with only the camera
// and the file panel replaced. The callbacks hold `this`, so a model must not outlive the fixture;
// models made as locals in a test body are gone before it.
class ScannerRoundTrip : public ::testing::Test {
 protected:
  ScannerRoundTrip() : loop(EventLoop::createVirtual()) {}

  std::unique_ptr<QrScannerModel> make(ScanMode mode, std::shared_ptr<FrameSource> camera) {
    QrScannerModel::Deps d;
    d.camera = std::move(camera);
    d.decoder = std::make_shared<ZxingQrDecoder>();
    // `picked` stands in for the user's choice and is read when the model asks for a file, not
    // when the model is made, so set it before calling `fromFile`.
    d.pickImage = [this] { return makeReadyFuture(readImageFile(picked)); };
    d.pasteImage = [this] { return pastedImage(clipboard); };
    d.close = [this](std::string text) { closed.push_back(std::move(text)); };
    d.formats = [] { return english(); };
    return std::make_unique<QrScannerModel>(mode, std::move(d), life.ref());
  }

  // Declared first, so it is destroyed last, after the other members.
  std::unique_ptr<EventLoop> loop;
  Lifetime life;
  std::string picked;
  Clipboard clipboard{std::make_shared<QtClipboardBackend>()};
  std::vector<std::string> closed;
  app::ConsoleCapture console;
};

// Runs the camera path through to the accepted text, including frames with two codes of which only
// the key suits the mode.
TEST_F(ScannerRoundTrip, CameraFramesScaledTurnedAndNoisyReachTheScanner) {
  struct Case {
    const char* name;
    ScanMode mode;
    std::vector<std::string> texts;
    int module;
    int rotation;
    int noise;
    std::string accepted;
  };
  // Scaling halves the picture, so a module of 6 pixels is 3 in grey. The large address, at (29 +
  // 8) × 18 = 666 pixels, still fits the height of 720.
  const Case cases[] = {
      {"address, small", ScanMode::address, {kAddress}, 6, 0, 0, kAddress},
      {"address, large", ScanMode::address, {kAddress}, 18, 0, 0, kAddress},
      {"key turned 90", ScanMode::paymentKey, {kKey}, 8, 90, 0, kLowerKey},
      {"key turned 180", ScanMode::paymentKey, {kKey}, 8, 180, 0, kLowerKey},
      {"address with noise", ScanMode::address, {kAddress}, 8, 0, 40, kAddress},
      {"key turned 90 with noise", ScanMode::paymentKey, {kKey}, 8, 90, 40, kLowerKey},
      {"link and key: the key", ScanMode::paymentKey, {kLink, kKey}, 6, 0, 0, kLowerKey},
      {"key and link: the key", ScanMode::paymentKey, {kKey, kLink}, 6, 180, 20, kLowerKey},
  };
  for (const Case& c : cases) {
    closed.clear();
    // A first frame with no code: the scanner has to carry on to the second one instead of ending
    // or failing.
    GreyFrame blank;
    blank.width = 640;
    blank.height = 360;
    blank.pixels.assign(640u * 360u, 170);
    auto camera = std::make_shared<FakeFrameSource>(
        std::vector<GreyFrame>{blank, cameraFrame(c.texts, c.module, c.rotation, c.noise)});
    auto model = make(c.mode, camera);
    loop->runUntilComplete(model->open());
    ASSERT_TRUE(model->hasCamera()) << c.name;
    // Running out of time is not a failure by itself; the comparison of `closed` that follows
    // reports it.
    loop->runUntil([&] { return model->done(); }, Duration::seconds(10));
    EXPECT_EQ(closed, std::vector<std::string>{c.accepted}) << c.name;
    EXPECT_FALSE(camera->started()) << c.name << ": the camera stops once a code is taken";
    // A later frame with another acceptable code is not even decoded.
    camera->addFrame(cameraFrame({"mainnet:" + kKey}, 8, 0, 0));
    loop->advance(Duration::seconds(1));
    EXPECT_EQ(closed.size(), 1u) << c.name;
  }
}

// `picture` as a camera frame of `format` (its luma from the picture, no
// colour).
QVideoFrame videoFrameOf(const QImage& picture, QVideoFrameFormat::PixelFormat format) {
  QVideoFrame frame(QVideoFrameFormat(picture.size(), format));
  // `EXPECT`, because GoogleTest's `ASSERT` macros can only be used in functions returning void.
  EXPECT_TRUE(frame.map(QVideoFrame::WriteOnly));
  for (int plane = 0; plane < frame.planeCount(); ++plane) {
    // 128 is the neutral chroma value. It first fills the luma bytes too, which the loop below
    // then overwrites.
    std::memset(frame.bits(plane), 128, static_cast<std::size_t>(frame.mappedBytes(plane)));
  }
  const bool packed = format == QVideoFrameFormat::Format_YUYV || format == QVideoFrameFormat::Format_UYVY;
  // Packed formats alternate luma and chroma bytes: for x = 3 the luma is at byte 6 in YUYV and at
  // byte 7 in UYVY.
  const int offset = format == QVideoFrameFormat::Format_UYVY ? 1 : 0;
  for (int y = 0; y < picture.height(); ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
    // Rows are found by the frame's own stride, which may be wider than the picture because of
    // padding.
    uchar* line = frame.bits(0) + y * frame.bytesPerLine(0);
    for (int x = 0; x < picture.width(); ++x) line[packed ? 2 * x + offset : x] = static_cast<uchar>(qGray(row[x]));
  }
  frame.unmap();
  return frame;
}

TEST(CameraFrames, YuvFramesGiveTheirLumaScaledAndOtherFormatsTheirColours) {
  QImage picture(1280, 720, QImage::Format_RGB32);
  picture.fill(QColor(170, 170, 170));
  {
    QPainter painter(&picture);
    painter.drawImage(400, 100, drawn(*QrEncoder::encode(kKey), 8));
  }
  struct Case {
    const char* name;
    QVideoFrameFormat::PixelFormat format;
  };
  const Case cases[] = {
      {"NV12", QVideoFrameFormat::Format_NV12},       {"YUV420P", QVideoFrameFormat::Format_YUV420P},
      {"YUYV", QVideoFrameFormat::Format_YUYV},       {"UYVY", QVideoFrameFormat::Format_UYVY},
      {"Y8", QVideoFrameFormat::Format_Y8},
  };
  for (const Case& c : cases) {
    const GreyFrame grey = greyFrameOfVideo(videoFrameOf(picture, c.format), kCameraLongSide);
    EXPECT_EQ(grey.width, 640) << c.name;
    EXPECT_EQ(grey.height, 360) << c.name;
    // The corner lies outside the code, so its block is four wall pixels: 4 × 170 = 680, and 680
    // >> 2 = 170 exactly.
    EXPECT_EQ(grey.pixels.front(), 170) << c.name << ": the wall's grey, averaged";
    EXPECT_EQ(decodedText(grey), kKey) << c.name;
  }
  // An RGB frame goes through its picture.
  QVideoFrame rgb(QVideoFrameFormat(picture.size(), QVideoFrameFormat::Format_XRGB8888));
  ASSERT_TRUE(rgb.map(QVideoFrame::WriteOnly));
  const QImage converted = picture.convertToFormat(QImage::Format_RGB32);
  for (int y = 0; y < picture.height(); ++y) {
    // Copied row by row, since the frame's rows may be padded differently from the image's.
    std::memcpy(rgb.bits(0) + y * rgb.bytesPerLine(0), converted.constScanLine(y), 1280u * 4u);
  }
  rgb.unmap();
  EXPECT_EQ(decodedText(greyFrameOfVideo(rgb, kCameraLongSide)), kKey) << "XRGB";
  EXPECT_TRUE(greyFrameOfVideo(QVideoFrame(), kCameraLongSide).pixels.empty()) << "an empty frame";
  // Steps: the long side nearest 640.
  struct Size {
    int width;
    int height;
    int grey;
  };
  // The step is (side + 320) / 640 in whole numbers: 1920 gives 3, 1024 gives 2 and 800 gives 1,
  // because halving to 400 would land further from 640. Smaller pictures are never enlarged.
  const Size sizes[] = {{1920, 1080, 640}, {1024, 768, 512}, {800, 600, 800}, {640, 480, 640}, {320, 240, 320}};
  for (const Size& size : sizes) {
    std::vector<std::uint8_t> plane(static_cast<std::size_t>(size.width * size.height), 9);
    const GreyFrame grey = greyFrameOfLuma(plane.data(), size.width, 1, size.width, size.height, kCameraLongSide);
    EXPECT_EQ(grey.width, size.grey) << size.width;
    // The last pixel shows that the final block was filled, and that the mean does not sink. At
    // step 3 the scale is rounded up to 7282, and 81 × 7282 >> 16 = 9; with 7281 it would be 8.
    EXPECT_EQ(grey.pixels.back(), 9) << size.width;
  }
}

// A PNG of `image` in a file of the test's folder.
std::string pngFile(const QTemporaryDir& dir, const QString& name, const QImage& image) {
  const QString path = dir.filePath(name);
  EXPECT_TRUE(image.save(path, "PNG"));
  return path.toStdString();
}

// The PNG of a 1 × 1 picture whose header claims `width` × `height`, with
// the header's checksum mended so readers believe it.
QByteArray pngClaiming(std::uint32_t width, std::uint32_t height) {
  QImage one(1, 1, QImage::Format_RGB32);
  one.fill(Qt::white);
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  one.save(&buffer, "PNG");
  // PNG stores its numbers with the high byte first: 5000, or 0x1388, is written as 00 00 13 88.
  auto put = [&bytes](int at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xff);
  };
  // Signature 8, then the IHDR chunk: length 4, type 4, data 13, CRC 4.
  put(16, width);
  put(20, height);
  std::uint32_t crc = 0xffffffffu;
  // The checksum covers the chunk's type and data but not its length: 17 bytes, from 12 to 28,
  // with the result stored right after them at 29.
  for (int i = 12; i < 12 + 4 + 13; ++i) {
    crc ^= static_cast<std::uint8_t>(bytes[i]);
    // `0u - (crc & 1u)` is all ones when the low bit is set and zero otherwise, so the polynomial
    // is applied only for a set bit, without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xedb88320u & (0u - (crc & 1u)));
  }
  put(29, crc ^ 0xffffffffu);
  return bytes;
}

// Takes the same PNG bytes through the file path and then the clipboard path, and expects the same
// text or message from both.
TEST_F(ScannerRoundTrip, ImageFilesAndPastedImagesGiveTheSameAnswers) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QImage keyCode = drawn(*QrEncoder::encode(kKey), 5).transformed(QTransform().rotate(90));
  QImage blank(300, 300, QImage::Format_RGB32);
  blank.fill(Qt::white);
  const std::string noCode = l10n::AppLocalizations(english().words()).qrScannerNoCodeInImage();
  const std::string refused = l10n::AppLocalizations(english().words()).failedOpenImage();
  const std::string huge = dir.filePath("huge.png").toStdString();
  {
    QFile file(QString::fromStdString(huge));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // At four bytes a pixel, 5000 × 5000 is 100,000,000 bytes, past the 67,108,864 allowed. The
    // file itself is tiny, so its length cannot be what refuses it.
    file.write(pngClaiming(5000, 5000));
  }
  const std::string big = dir.filePath("big.png").toStdString();
  {
    QFile file(QString::fromStdString(big));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(pngClaiming(10, 10));
    // Stretched to one byte over 20 million. `readImageFile` checks the length before it creates a
    // reader, so the modest 10 × 10 header is never consulted.
    file.resize(20'000'001);
  }
  const std::string garbage = dir.filePath("garbage.png").toStdString();
  {
    QFile file(QString::fromStdString(garbage));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("not a picture at all");
  }
  struct Case {
    const char* name;
    std::string path;
    std::optional<std::string> accepted;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"key turned", pngFile(dir, "key.png", keyCode), kLowerKey, std::nullopt},
      {"no code", pngFile(dir, "blank.png", blank), std::nullopt, noCode},
      {"not an image", garbage, std::nullopt, refused},
      {"header past 64 MiB", huge, std::nullopt, refused},
      {"file over 20 MB", big, std::nullopt, refused},
      {"no such file", dir.filePath("missing.png").toStdString(), std::nullopt, refused},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // From the file.
    closed.clear();
    picked = c.path;
    auto fromFile = make(ScanMode::paymentKey, nullptr);
    loop->runUntilComplete(fromFile->fromFile());
    // Success ends in `done`, refusal or no code in a message; waiting for either lets all the
    // cases share this loop.
    loop->runUntil([&] { return fromFile->done() || fromFile->imageMessage(); }, Duration::seconds(10));
    EXPECT_EQ(closed.empty() ? std::nullopt : std::optional(closed.front()), c.accepted) << "file";
    EXPECT_EQ(fromFile->imageMessage(), c.message) << "file";
    // The same bytes pasted (a missing file pastes nothing).
    QFile file(QString::fromStdString(c.path));
    // Skips the missing file and the stretched one; the file claiming 5000 × 5000 is small enough
    // to be pasted, so that limit is tested here too.
    if (!file.open(QIODevice::ReadOnly) || file.size() > 1'000'000) continue;
    auto* mime = new QMimeData;
    mime->setData("image/png", file.readAll());
    // The clipboard takes ownership of `mime`, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(mime);
    // The file half may have left the key in `closed`, which would pass for a pasted result.
    closed.clear();
    auto pasted = make(ScanMode::paymentKey, nullptr);
    loop->runUntilComplete(pasted->paste());
    loop->runUntil([&] { return pasted->done() || pasted->imageMessage(); }, Duration::seconds(10));
    EXPECT_EQ(closed.empty() ? std::nullopt : std::optional(closed.front()), c.accepted) << "pasted";
    EXPECT_EQ(pasted->imageMessage(), c.message) << "pasted";
  }
  // An image copied inside the program, and a clipboard holding text only.
  QGuiApplication::clipboard()->setImage(keyCode);
  closed.clear();
  auto copied = make(ScanMode::paymentKey, nullptr);
  loop->runUntilComplete(copied->paste());
  loop->runUntil([&] { return copied->done(); }, Duration::seconds(10));
  EXPECT_EQ(closed, std::vector<std::string>{kLowerKey});
  QGuiApplication::clipboard()->setText("just text");
  // `std::monostate` means there was no image at all, which is different from a refusal.
  EXPECT_TRUE(std::holds_alternative<std::monostate>(loop->runUntilComplete(pastedImage(clipboard))));
}

TEST(CodeCardRoundTrip, TheGrabbedCardDecodesToExactlyItsTextInEveryTheme) {
  const std::string texts[] = {kLink, kKey, kAddress};
  for (auto theme : {lightTheme(), blueDarkOneTheme()}) {
    // The theme belongs to the whole application, not to one card, so it is applied before the
    // card is built and the light one is put back at the end for later tests.
    applyApplicationTheme(theme);
    for (const std::string& text : texts) {
      CodeCard card;
      CodeCard::Content content;
      content.name = "Ada";
      content.subtitle = "Scan to pay me";
      content.code = text;
      content.codeName = "QR code to pay Ada";
      card.setContent(content);
      card.resize(360, 480);
      card.show();
      // Lets Qt handle the pending show and layout events, so the square has its place before it
      // is checked and grabbed.
      QApplication::processEvents();
      ASSERT_TRUE(card.square()->isVisible()) << text;
      // The whole card, as a camera would see it: the quiet zone is the
      // card's own white.
      EXPECT_EQ(decodedText(greyFrameOf(card.grab().toImage())), text) << text;
    }
  }
  applyApplicationTheme(lightTheme());
}

}  // namespace qr_round_trip_test
}  // namespace qm::ui
