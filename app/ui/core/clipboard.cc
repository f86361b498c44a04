/*
 * Reads and plain writes go straight to the backend; a sensitive write also keeps a digest and
 * starts a timer that compares before it clears.
 */
#include "app/ui/core/clipboard.h"

#include "platform/async/event_loop.h"
#include "platform/crypto/hash.h"

namespace qm::ui {

namespace {

crypto::Bytes32 digestOf(const std::string& text) { return crypto::sha256(crypto::textBytes(text)); }

}  // namespace

Clipboard::Clipboard(std::shared_ptr<ClipboardBackend> backend) : backend_(std::move(backend)) {}

// The timer's callback captures a bare `this`, so it is cancelled before the object goes.
Clipboard::~Clipboard() { clearTimer_.cancel(); }

Future<std::string> Clipboard::readText() { return makeReadyFuture(backend_->text()); }

Future<std::optional<ClipboardImage>> Clipboard::readImage() { return makeReadyFuture(backend_->image()); }

void Clipboard::writeText(const std::string& text) { backend_->setText(text, false); }

void Clipboard::writeSensitive(const std::string& text) {
  // Otherwise an earlier copy's timer could clear the new text before its own 60 seconds are up.
  clearTimer_.cancel();
  backend_->setText(text, true);
  sensitiveDigest_ = digestOf(text);
  clearTimer_ = EventLoop::currentOrThrow().startTimer(kSensitiveLifetime, [this] { clearIfStillHeld(); });
}

void Clipboard::clearIfStillHeld() {
  if (!sensitiveDigest_) return;
  const bool held = digestOf(backend_->text()) == *sensitiveDigest_;
  sensitiveDigest_.reset();
  if (held) backend_->clear();
}

}  // namespace qm::ui
