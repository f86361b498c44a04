/*
 * Takes pictures from the camera, a file or the clipboard, has them decoded and closes the page
 * with the first text that fits the mode. `onFrame` and `fromImage` both hand their captures to
 * `onDetect`, which asks `acceptedScan` and sets `done_` on success. That flag ends the scan:
 * later frames and captures are ignored, and a late camera start no longer counts as running. The
 * coroutines keep a copy of `life_` and ask it after each await before touching the model.
 */
#include "app/ui/pay/model/qr_scanner_model.h"

#include <exception>
#include <utility>

#include "app/l10n/app_localizations.h"
#include "app/models/console_line.h"
#include "app/services/payment_key_text.h"
#include "app/services/scanned_code.h"
#include "platform/worker/one_shot_worker.h"

namespace qm::ui {

namespace qr_scanner_model_detail {

bool isWordChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

bool isBase58(char c) {
  if (c >= '1' && c <= '9') return true;
  if (c >= 'A' && c <= 'Z') return c != 'I' && c != 'O';
  if (c >= 'a' && c <= 'z') return c != 'l';
  return false;
}

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// The result is a view into the caller's text and is valid only as long as that text; whoever
// keeps it must copy it.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
  while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
  return text;
}

// The first word of 26 to 35 Base58 characters beginning "1", "m" or "n".
// Every Base58 character is a word character, so a match must run to the end
// of its word.
std::optional<std::string> firstAddressWord(std::string_view text) {
  for (std::size_t at = 0; at < text.size(); ++at) {
    // A match may start only at a word's beginning. In "bitcoin:1..." the colon is no word
    // character, so the address after it is found.
    if (at > 0 && isWordChar(text[at - 1])) continue;
    const char first = text[at];
    if (first != '1' && first != 'm' && first != 'n') continue;
    std::size_t end = at + 1;
    while (end < text.size() && isBase58(text[end])) ++end;
    // Counts the characters after the first, so 25 to 34 here means 26 to 35 in all.
    const std::size_t rest = end - at - 1;
    if (rest < 25 || rest > 34) continue;
    // The run stopped at a character such as 0 or an underscore, so the word goes on and is no
    // address.
    if (end < text.size() && isWordChar(text[end])) continue;
    return std::string(text.substr(at, end - at));
  }
  return std::nullopt;
}

// The worker gets its own shared pointer, which keeps the decoder alive even if the model goes
// away during the decoding.
ScanCapture decodeOn(std::shared_ptr<const QrDecoder> decoder, GreyFrame frame) { return decoder->decode(frame); }

}  // namespace qr_scanner_model_detail

namespace qr_detail = qr_scanner_model_detail;

std::optional<std::string> acceptedScan(ScanMode mode, std::string_view text) {
  switch (mode) {
    case ScanMode::address:
      return qr_detail::firstAddressWord(text);
    case ScanMode::paymentKey: {
      std::optional<app::ParsedPaymentKey> key = app::PaymentKeyText::parse(text);
      if (!key) return std::nullopt;
      // A key without a network is returned bare; otherwise the network's name and a colon go in
      // front.
      if (!key->network) return key->key;
      return app::PaymentKeyText::networkName(*key->network) + ":" + key->key;
    }
    case ScanMode::login: {
      std::optional<std::string> challenge = app::ScannedCode::signInChallenge(qr_detail::trimmed(text));
      if (!challenge) {
        app::consoleLine("[QrScanner] Failed to parse auth challenge: " + std::string(text));
        return std::nullopt;
      }
      app::consoleLine("[QrScanner] Auth challenge extracted: " + std::to_string(challenge->size()) + " chars");
      return challenge;
    }
    case ScanMode::beef: {
      const std::string_view clean = qr_detail::trimmed(text);
      if (clean.empty()) return std::nullopt;
      app::consoleLine("[QrScanner] BEEF received: " + std::to_string(clean.size()) + " chars");
      return std::string(clean);
    }
  }
  return std::nullopt;
}

std::string scanInstruction(const l10n::Catalogue& words, ScanMode mode) {
  const l10n::AppLocalizations t(words);
  switch (mode) {
    case ScanMode::beef:
      return t.qrScannerBeef();
    case ScanMode::login:
      return t.qrScannerLogin();
    case ScanMode::paymentKey:
      return t.qrScannerPaymentKey();
    case ScanMode::address:
      return t.qrScannerAddress();
  }
  return t.qrScannerPaymentKey();
}

bool imageRefused(std::optional<std::uint64_t> fileBytes, std::int64_t width, std::int64_t height) {
  if (fileBytes && *fileBytes > kMaxImageFileBytes) return true;
  // Must come before the division: a zero height would divide by zero, and a negative size would
  // turn into a huge unsigned number.
  if (width <= 0 || height <= 0) return true;
  // Compared without multiplying past the range: width * height * 4 bytes.
  const std::uint64_t pixels = kMaxImageDecodedBytes / 4;
  // The limit is 16,777,216 pixels. At height 4096 the quotient is 4096, so a width of 4096 passes
  // and 4097 is refused; rounding down does not change the answer for whole widths.
  return static_cast<std::uint64_t>(width) > pixels / static_cast<std::uint64_t>(height);
}

QrScannerModel::QrScannerModel(ScanMode mode, Deps deps, LifeRef life)
    : mode_(mode), deps_(std::move(deps)), life_(std::move(life)) {}

QrScannerModel::~QrScannerModel() { release(); }

Future<void> QrScannerModel::open() {
  LifeRef life = life_;
  if (!deps_.camera || !deps_.decoder) co_return;
  // Listens before the camera starts, so frames that arrive during the start are not missed.
  frames_ = deps_.camera->frames().listen([this, life](const GreyFrame& frame) {
    if (life.alive()) onFrame(frame);
  });
  bool started = false;
  try {
    Future<void> starting = deps_.camera->start();
    co_await starting;
    started = true;
  } catch (const std::exception& error) {
    app::consoleLine(std::string("[QrScanner] camera did not start: ") + error.what());
  } catch (...) {
    app::consoleLine("[QrScanner] camera did not start");
  }
  if (!life.alive()) co_return;
  // While the start was awaited, an image may have been accepted or the page released, and then
  // the camera must not show as running.
  cameraRunning_ = started && !done_ && !released_;
  notifyListeners();
}

void QrScannerModel::release() {
  // The destructor calls this as well, so a second call must do nothing.
  if (released_) return;
  released_ = true;
  if (frames_) frames_->cancel();
  frames_.reset();
  if (deps_.camera) deps_.camera->release();
  cameraRunning_ = false;
}

void QrScannerModel::onDetect(const ScanCapture& capture) {
  if (done_) return;
  app::consoleLine("[QrScanner] onDetect: " + std::to_string(capture.size()) + " barcode(s)");
  for (const ScannedBarcode& barcode : capture) {
    app::consoleLine("[QrScanner] rawValue: " + barcode.text.value_or("null") + " (format: " + barcode.format + ")");
    // A code without text is passed over, and the next one in the capture still gets its turn.
    if (!barcode.text) continue;
    std::optional<std::string> accepted = acceptedScan(mode_, *barcode.text);
    if (!accepted) continue;
    // Set before the listeners and `close` run, so a capture that arrives through them is ignored
    // and `close` is called only once.
    done_ = true;
    if (deps_.camera && cameraRunning_) {
      Future<void> stopping = deps_.camera->stop();
      (void)stopping;
    }
    cameraRunning_ = false;
    notifyListeners();
    deps_.close(std::move(*accepted));
    return;
  }
}

void QrScannerModel::onFrame(GreyFrame frame) {
  if (done_ || released_) return;
  // The frame is counted and let go, not kept for later; the next one to arrive after the decoding
  // is taken instead.
  if (decoding_) {
    ++dropped_;
    return;
  }
  decoding_ = true;
  Future<void> decoding = decodeFrame(std::move(frame));
  (void)decoding;
}

Future<void> QrScannerModel::decodeFrame(GreyFrame frame) {
  LifeRef life = life_;
  ScanCapture capture;
  try {
    if (deps_.decodeInline) {
      capture = deps_.decoder->decode(frame);
    } else {
      Future<ScanCapture> decoded = runOneShotWorker(qr_detail::decodeOn, deps_.decoder, std::move(frame));
      capture = co_await decoded;
    }
  } catch (...) {
    // A picture the decoder fails on holds no code for us.
  }
  if (!life.alive()) co_return;
  // Cleared after a failed decoding too, otherwise every later frame would be dropped.
  decoding_ = false;
  onDetect(capture);
}

Future<void> QrScannerModel::fromFile() { return fromImage(deps_.pickImage()); }

Future<void> QrScannerModel::paste() { return fromImage(deps_.pasteImage()); }

Future<void> QrScannerModel::fromImage(Future<ImageRead> reading) {
  LifeRef life = life_;
  ImageRead read = co_await reading;
  // The camera keeps scanning while the picker is open and may have accepted a code by now.
  if (!life.alive() || done_) co_return;
  const l10n::AppLocalizations t(deps_.formats().words());
  // Nothing was picked or pasted, so an earlier message stays as it is.
  if (std::holds_alternative<std::monostate>(read)) co_return;
  if (std::holds_alternative<ImageRefusedRead>(read)) {
    imageMessage_ = t.failedOpenImage();
    notifyListeners();
    co_return;
  }
  ScanCapture capture;
  try {
    if (deps_.decoder) {
      // The two other alternatives returned above, so the variant surely holds a picture here.
      Future<ScanCapture> decoded = runOneShotWorker(qr_detail::decodeOn, deps_.decoder, std::get<GreyFrame>(std::move(read)));
      capture = co_await decoded;
    }
  } catch (...) {
    // An image the decoder fails on holds no code for us.
  }
  if (!life.alive()) co_return;
  onDetect(capture);
  // `done_` is also true if the camera found a code during this decoding, and then no message is
  // shown. Without a decoder the capture stays empty and ends in the message.
  if (!done_) {
    imageMessage_ = t.qrScannerNoCodeInImage();
    notifyListeners();
  }
}

// This and the texts below ask `formats` at each call instead of storing words, so a changed
// language shows the next time they are read.
std::string QrScannerModel::title() const { return l10n::AppLocalizations(deps_.formats().words()).addContactScanQr(); }
std::string QrScannerModel::instruction() const { return scanInstruction(deps_.formats().words(), mode_); }
std::string QrScannerModel::noCameraText() const {
  return l10n::AppLocalizations(deps_.formats().words()).qrScannerNoCamera();
}
std::string QrScannerModel::fromFileText() const {
  return l10n::AppLocalizations(deps_.formats().words()).qrScannerFromFile();
}
std::string QrScannerModel::pasteHint() const {
  return l10n::AppLocalizations(deps_.formats().words()).qrScannerPasteHint();
}

}  // namespace qm::ui
