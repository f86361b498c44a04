/*
 * Checks which scanned text each scan mode accepts, which images are refused for their size, and
 * how the scanner model gets from a picture to its closing text. The fixture's decoder looks a
 * frame up by its width and reads no pixels, so a test picks the codes "seen" by picking a width.
 * Camera frames, frames handed over directly, and picked or pasted images all end in the shared
 * list `closed`. Time is virtual: it moves when a test runs or advances the loop.
 */
#include "app/ui/pay/model/qr_scanner_model.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/console_line.h"
#include "app/ui/core/fake_ports.h"
#include "app/ui/pay/model/pay_model_test_support.h"
#include "platform/async/event_loop.h"

namespace qm::ui {
namespace qr_scanner_model_test {

using pay_testing::formatsOf;

// 66 hex digits, the length of a compressed public key. kLowerKey is the same key in lower case,
// the form a scan must return whichever case was read.
const std::string kKey = "03" + std::string(64, 'A');
const std::string kLowerKey = "03" + std::string(64, 'a');
const std::string kAddress = "mipcBbFg9gMiCh81Kj8tqqdgoZub1ZJRfn";

TEST(QrScanMode, AcceptedTextTable) {
  struct Case {
    const char* name;
    ScanMode mode;
    std::string text;
    std::optional<std::string> accepted;
  };
  // A prefix is kept while the key after it is lowered. From "bitcoin:<address>?amount=1" only the
  // address comes back, so the amount is lost. The too-long word has 36 characters. A login yields
  // just the value of c, and an empty value is refused instead of being returned as empty text.
  const Case cases[] = {
      {"key alone", ScanMode::paymentKey, kKey, kLowerKey},
      {"testnet key in capitals", ScanMode::paymentKey, "testnet:" + kKey, "testnet:" + kLowerKey},
      {"mainnet key", ScanMode::paymentKey, "mainnet:" + kKey, "mainnet:" + kLowerKey},
      {"address in key mode", ScanMode::paymentKey, kAddress, std::nullopt},
      {"payment link without key in key mode", ScanMode::paymentKey, "https://example.com/pay?n=main&p=x",
       std::nullopt},
      {"address alone", ScanMode::address, kAddress, kAddress},
      {"address in a payment URI", ScanMode::address, "bitcoin:" + kAddress + "?amount=1", kAddress},
      {"address beginning 3", ScanMode::address, "3J98t1WpEZ73CNmQviecrnyiWrnqRhWNLy", std::nullopt},
      {"base58 word too long", ScanMode::address, "1" + std::string(35, 'z'), std::nullopt},
      {"login challenge", ScanMode::login, "  quillmoor://auth?c=abc  ", "abc"},
      {"login with empty c", ScanMode::login, "quillmoor://auth?c=", std::nullopt},
      {"beef of blanks", ScanMode::beef, "  \n ", std::nullopt},
      {"beef trimmed", ScanMode::beef, "  0100beef  ", "0100beef"},
  };
  app::ConsoleCapture capture;
  for (const Case& c : cases) EXPECT_EQ(acceptedScan(c.mode, c.text), c.accepted) << c.name;
  const auto words = *l10n::catalogueNamed("en");
  EXPECT_EQ(scanInstruction(words, ScanMode::paymentKey), "Scan a BRC-100 payment key");
  EXPECT_EQ(scanInstruction(words, ScanMode::address), "Scan a BSV address");
}

TEST(QrScanMode, ImageLimits) {
  struct Case {
    const char* name;
    std::optional<std::uint64_t> bytes;
    std::int64_t width;
    std::int64_t height;
    bool refused;
  };
  // The byte limit is decimal and inclusive: 20,000,000 passes, one more fails. The pixel limit
  // counts four bytes a pixel: 4096 × 4096 × 4 = 67,108,864 bytes, exactly 64 MiB, and one more
  // row goes over. A pasted image has no file size, so its sides alone decide.
  const Case cases[] = {
      {"small file", 10'000, 640, 480, false},
      {"file of 20 MB", 20'000'000, 640, 480, false},
      {"file over 20 MB", 20'000'001, 640, 480, true},
      {"4096 square is 64 MiB", 1'000, 4096, 4096, false},
      {"one row more", 1'000, 4096, 4097, true},
      {"pasted huge", std::nullopt, 100'000, 100'000, true},
      {"no size", std::nullopt, 0, 10, true},
  };
  for (const Case& c : cases) EXPECT_EQ(imageRefused(c.bytes, c.width, c.height), c.refused) << c.name;
}

// Reads a capture from a table by the frame's width.
class TableDecoder final : public QrDecoder {
 public:
  explicit TableDecoder(std::map<int, ScanCapture> table) : table_(std::move(table)) {}
  // A width missing from the table, such as 7 or 9, gives an empty capture, the same as a picture
  // without a code.
  ScanCapture decode(const GreyFrame& frame) const override {
    auto found = table_.find(frame.width);
    return found == table_.end() ? ScanCapture{} : found->second;
  }

 private:
  std::map<int, ScanCapture> table_;
};

// One row of `id` pixels, so the pixel count equals width times height. The id must not be
// negative, since the cast would turn it into a huge size.
GreyFrame frameOf(int id) {
  GreyFrame frame;
  frame.width = id;
  frame.height = 1;
  frame.pixels.assign(static_cast<std::size_t>(id), 0);
  return frame;
}

class QrScannerTest : public ::testing::Test {
 protected:
  QrScannerTest() : loop(EventLoop::createVirtual()) {}

  // The callbacks capture the fixture and read `picked` and `pasted` when called, so a test may
  // set these after the model is made. A null camera is allowed.
  std::unique_ptr<QrScannerModel> make(ScanMode mode, std::shared_ptr<FrameSource> camera) {
    QrScannerModel::Deps d;
    d.camera = std::move(camera);
    // In key mode width 1 is refused on its first code and accepted on its second. Width 2 has a
    // code without text and then an address, which only address mode takes.
    d.decoder = std::make_shared<TableDecoder>(std::map<int, ScanCapture>{
        {1, {{"https://example.com/pay?n=main", "QRCode"}, {"testnet:" + kKey, "QRCode"}}},
        {2, {{std::nullopt, "QRCode"}, {kAddress, "QRCode"}}},
        {3, {{"mainnet:" + kKey, "QRCode"}}},
    });
    d.pickImage = [this] { return makeReadyFuture(picked); };
    d.pasteImage = [this] { return makeReadyFuture(pasted); };
    // Every closing text is kept, so closing twice would show as two entries.
    d.close = [this](std::string text) { closed.push_back(std::move(text)); };
    d.formats = [] { return formatsOf("en"); };
    return std::make_unique<QrScannerModel>(mode, std::move(d), life.ref());
  }

  // Declared first and so destroyed last, after the Lifetime the models refer to.
  std::unique_ptr<EventLoop> loop;
  Lifetime life;
  ImageRead picked;
  ImageRead pasted;
  std::vector<std::string> closed;
  app::ConsoleCapture console;
};

// Frame 2 offers only an address and is refused, frame 1 gives the testnet key, and frame 3 would
// give a mainnet key that must never arrive.
TEST_F(QrScannerTest, FirstAcceptableCodeWinsAndLaterCapturesAreIgnored) {
  auto camera = std::make_shared<FakeFrameSource>(std::vector<GreyFrame>{frameOf(2), frameOf(1), frameOf(3)});
  auto model = make(ScanMode::paymentKey, camera);
  loop->runUntilComplete(model->open());
  EXPECT_TRUE(model->hasCamera());
  loop->runUntil([&] { return model->done(); }, Duration::seconds(5));
  // Leaves time for the third frame to be delivered if the camera were still running.
  loop->advance(Duration::seconds(1));
  EXPECT_EQ(closed, std::vector<std::string>{"testnet:" + kLowerKey});
  EXPECT_FALSE(camera->started());
  EXPECT_EQ(camera->stops, 1u);
  // Bypasses the camera: a finished model must ignore even a code it would have accepted.
  model->onDetect({{"mainnet:" + kKey, "QRCode"}});
  EXPECT_EQ(closed.size(), 1u);
  EXPECT_EQ(console.lines().front(), "[QrScanner] onDetect: 2 barcode(s)");
  model.reset();
  EXPECT_TRUE(camera->released());
}

TEST_F(QrScannerTest, FramesDuringADecodeAreDropped) {
  auto model = make(ScanMode::address, nullptr);
  // This decode finds nothing. The next frame holds a good address but arrives while the decode is
  // running, so `closed` stays empty: the frame is dropped, not queued. Sent again once decoding
  // is over, it is accepted.
  model->onFrame(frameOf(9));
  model->onFrame(frameOf(2));
  EXPECT_EQ(model->framesDropped(), 1u);
  loop->runUntil([&] { return !model->decoding(); }, Duration::seconds(5));
  EXPECT_EQ(closed, std::vector<std::string>{});
  model->onFrame(frameOf(2));
  loop->runUntil([&] { return !model->decoding(); }, Duration::seconds(5));
  EXPECT_EQ(closed, std::vector<std::string>{kAddress});
}

TEST_F(QrScannerTest, WithoutACameraImagesGiveTheSameAnswers) {
  struct Case {
    const char* name;
    ImageRead image;
    bool paste;
    std::vector<std::string> closed;
    std::optional<std::string> message;
  };
  const Case cases[] = {
      {"file with a key", frameOf(1), false, {"testnet:" + kLowerKey}, std::nullopt},
      {"pasted image with a key", frameOf(1), true, {"testnet:" + kLowerKey}, std::nullopt},
      {"file without a code", frameOf(7), false, {}, "No usable QR code was found in this image."},
      {"unreadable file", ImageRefusedRead{}, false, {}, "failedOpenImage"},
      {"picker closed", std::monostate{}, false, {}, std::nullopt},
  };
  const std::string refusedText = l10n::AppLocalizations(*l10n::catalogueNamed("en")).failedOpenImage();
  for (const Case& c : cases) {
    auto broken = std::make_shared<FakeFrameSource>(std::vector<GreyFrame>{});
    // Released before opening, so open() completes without a camera instead of failing.
    broken->release();
    auto model = make(ScanMode::paymentKey, broken);
    loop->runUntilComplete(model->open());
    EXPECT_FALSE(model->hasCamera()) << c.name;
    // The list is shared by all cases, so an earlier case's text would otherwise remain.
    closed.clear();
    (c.paste ? pasted : picked) = c.image;
    loop->runUntilComplete(c.paste ? model->paste() : model->fromFile());
    EXPECT_EQ(closed, c.closed) << c.name;
    std::optional<std::string> message = c.message;
    // The table holds a marker here, replaced by the catalogue's own wording.
    if (message == "failedOpenImage") message = refusedText;
    EXPECT_EQ(model->imageMessage(), message) << c.name;
  }
}

}  // namespace qr_scanner_model_test
}  // namespace qm::ui
