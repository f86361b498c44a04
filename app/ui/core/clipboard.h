#pragma once

// The clipboard port: plain text in and out, an image in, and the rule for
// secrets.
//
// `ClipboardBackend` is the desktop's clipboard (the kit's Linux form, or a
// recording fake in tests). `Clipboard` is what screens use: a text marked
// sensitive (a recovery phrase, a key) is written with the desktop's hint
// that password managers and clipboard histories must not keep it, and is
// cleared 60 seconds later on the loop's clock, but only while the clipboard
// still holds that very text: what the user copied meanwhile stays. Only a
// digest of the sensitive text is kept for that check.

#include <memory>
#include <optional>
#include <string>

#include "platform/async/future.h"
#include "platform/async/timer.h"
#include "platform/crypto/bytes.h"
#include "platform/log/duration.h"

namespace qm::ui {

// An image on the clipboard as encoded bytes ("image/png", "image/jpeg" …).
// The bytes are outside input: whoever decodes them sets the limits.
struct ClipboardImage {
  std::string mediaType;
  std::string bytes;
};

class ClipboardBackend {
 public:
  virtual ~ClipboardBackend() = default;
  // The plain text on the clipboard ("" when it holds none).
  virtual std::string text() = 0;
  // Puts `text` on the clipboard; `secret` asks clipboard managers not to
  // keep it.
  virtual void setText(const std::string& text, bool secret) = 0;
  // Empties the clipboard.
  virtual void clear() = 0;
  // The image on the clipboard, none when it holds none (a backend without
  // images never has one).
  virtual std::optional<ClipboardImage> image() { return std::nullopt; }
};

class Clipboard {
 public:
  static constexpr Duration kSensitiveLifetime = Duration::seconds(60);

  explicit Clipboard(std::shared_ptr<ClipboardBackend> backend);
  ~Clipboard();
  Clipboard(const Clipboard&) = delete;
  Clipboard& operator=(const Clipboard&) = delete;

  // The plain text on the clipboard ("" when none).
  Future<std::string> readText();
  // The image on the clipboard, none when it holds none.
  Future<std::optional<ClipboardImage>> readImage();
  // Copies `text`.
  void writeText(const std::string& text);
  // Copies `text` as a secret and clears it after kSensitiveLifetime if the
  // clipboard still holds it then. Replaces the wait of an earlier sensitive
  // copy. Use on the loop's thread.
  void writeSensitive(const std::string& text);

 private:
  void clearIfStillHeld();

  std::shared_ptr<ClipboardBackend> backend_;
  std::optional<crypto::Bytes32> sensitiveDigest_;
  Timer clearTimer_;
};

}  // namespace qm::ui
