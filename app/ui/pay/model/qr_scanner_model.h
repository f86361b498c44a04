#pragma once

// `QrScannerModel`: the scanner page's rules. It waits for a QR code of the
// kind its `ScanMode` asks for and closes with the text it accepted. Codes
// come as captures (every code a decoder found in one picture, in the
// decoder's order) from three places: the camera's frames, an image file the
// user picks and an image pasted from the clipboard; all three end in the same
// `onDetect`. The first acceptable code of a capture wins; once one is
// accepted the camera stops and every later capture is ignored.
//
// Camera frames are decoded one at a time on a worker thread: frames that
// arrive while one is being decoded are dropped, so a slow decoder never
// builds a queue. Without a camera (none, or it fails to start) the page says
// so and offers the file and the paste.
//
// Images are outside input: a file over 20 MB, or a picture whose decoded
// size would pass 64 MiB, is refused before it is decoded whole.
//
// Use on the user-interface loop's thread.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "app/l10n/catalogue.h"
#include "app/l10n/formats.h"
#include "app/services/listenable_service.h"
#include "app/ui/core/frame_source.h"
#include "app/ui/core/lifetime.h"
#include "platform/async/broadcast.h"
#include "platform/async/future.h"
#include "wallet/model/enum.h"

namespace qm::ui {

QM_ENUM(ScanMode, beef, login, paymentKey, address)

// One code found in a picture: its text (none when the decoder could not
// give one) and its format's name.
struct ScannedBarcode {
  std::optional<std::string> text;
  std::string format;
};
using ScanCapture = std::vector<ScannedBarcode>;

// The decoder of QR codes in grey pictures. `decode` runs on a worker
// thread, one picture at a time per decoder.
class QrDecoder {
 public:
  virtual ~QrDecoder() = default;
  virtual ScanCapture decode(const GreyFrame& frame) const = 0;
};

// The text `mode` accepts of a code's text, or none. Logs what the login and
// beef modes found.
std::optional<std::string> acceptedScan(ScanMode mode, std::string_view text);

// The mode's instruction under the scanning window.
std::string scanInstruction(const l10n::Catalogue& words, ScanMode mode);

// Limits on an image the user opens or pastes.
inline constexpr std::uint64_t kMaxImageFileBytes = 20'000'000;
inline constexpr std::uint64_t kMaxImageDecodedBytes = 64ull * 1024 * 1024;
// Whether an image of `fileBytes` bytes (none for a pasted one) and the given
// size is refused before it is decoded; 4 bytes a pixel, as the reader
// allocates them.
bool imageRefused(std::optional<std::uint64_t> fileBytes, std::int64_t width, std::int64_t height);

// What reading an image gave: its grey picture, a refusal (too large or not
// an image), or nothing (the picker was closed, the clipboard holds no image).
struct ImageRefusedRead {};
using ImageRead = std::variant<std::monostate, GreyFrame, ImageRefusedRead>;

class QrScannerModel : public app::ListenableService {
 public:
  struct Deps {
    // None: this computer has no camera.
    std::shared_ptr<FrameSource> camera;
    std::shared_ptr<const QrDecoder> decoder;
    // The kit's file picker limited to images, the image read and reduced to
    // grey; the clipboard's image the same way.
    std::function<Future<ImageRead>()> pickImage;
    std::function<Future<ImageRead>()> pasteImage;
    // Closes the page with the accepted text.
    std::function<void(std::string)> close;
    std::function<l10n::Formats()> formats;
    // Decodes on the calling thread (benchmarks and tests that time only the
    // decoding's answer); a worker thread otherwise.
    bool decodeInline = false;
  };

  QrScannerModel(ScanMode mode, Deps deps, LifeRef life);
  ~QrScannerModel() override;

  // Starts the camera; a camera that fails to start counts as none.
  Future<void> open();
  // Releases the camera (the page is closing).
  void release();

  void onDetect(const ScanCapture& capture);
  // One camera frame: decoded unless one is being decoded now.
  void onFrame(GreyFrame frame);
  Future<void> fromFile();
  Future<void> paste();

  ScanMode mode() const { return mode_; }
  bool done() const { return done_; }
  bool hasCamera() const { return cameraRunning_; }
  bool decoding() const { return decoding_; }
  // The line shown after an image gave nothing: the refusal or no code.
  const std::optional<std::string>& imageMessage() const { return imageMessage_; }
  std::size_t framesDropped() const { return dropped_; }

  std::string title() const;
  std::string instruction() const;
  std::string noCameraText() const;
  std::string fromFileText() const;
  std::string pasteHint() const;

 private:
  Future<void> decodeFrame(GreyFrame frame);
  Future<void> fromImage(Future<ImageRead> reading);

  ScanMode mode_;
  Deps deps_;
  LifeRef life_;
  bool done_ = false;
  bool cameraRunning_ = false;
  bool released_ = false;
  bool decoding_ = false;
  std::size_t dropped_ = 0;
  std::optional<std::string> imageMessage_;
  std::optional<StreamSubscription<GreyFrame>> frames_;
};

}  // namespace qm::ui
