// The relay frame reader over a stream that hands out the input in small
// pieces: a frame reads whole, or fails with StateError (the stream ended)
// or FormatError (a length over the limit); a body is never longer than the
// limit nor than what the stream held. The first byte sets the piece size.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/p2p/stream.h"
#include "relay/relay_frame.h"
#include "testing/fuzz_check.h"

namespace {

constexpr std::size_t kFuzzFrameLimit = 1 << 16;

class PieceStream final : public qm::p2p::Stream {
 public:
  PieceStream(qm::crypto::Bytes data, std::size_t piece) : data_(std::move(data)), piece_(piece) {}
  qm::Future<qm::crypto::Bytes> read(std::size_t maxBytes) override {
    const std::size_t n = std::min({maxBytes, piece_, data_.size() - at_});
    qm::crypto::Bytes out(data_.begin() + static_cast<std::ptrdiff_t>(at_),
                          data_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    co_return out;
  }
  qm::Future<void> write(qm::crypto::Bytes) override { co_return; }
  void closeWrite() override {}
  void close() override {}
  void reset() override {}
  const qm::p2p::PeerId& remotePeer() const override { return peer_; }
  const qm::p2p::PeerId& localPeer() const override { return peer_; }
  const std::string& protocol() const override { return protocol_; }
  qm::p2p::Direction direction() const override { return qm::p2p::Direction::inbound; }

 private:
  qm::crypto::Bytes data_;
  std::size_t piece_;
  std::size_t at_ = 0;
  qm::p2p::PeerId peer_ = qm::p2p::PeerId::fromEd25519PublicKey(qm::crypto::Bytes(32, 1));
  std::string protocol_ = "/fuzz/1";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1 << 18)) return 0;
  // Kept for the whole run (a loop destroyed at exit would outlive the
  // loop registry of its thread).
  static qm::EventLoop* const loop = qm::EventLoop::createVirtual().release();
  const std::size_t piece = std::size_t{data[0]} + 1;
  auto stream = std::make_shared<PieceStream>(qm::crypto::Bytes(data + 1, data + size), piece);
  try {
    const qm::crypto::Bytes body = loop->runUntilComplete(qm::relay::readRelayFrame(stream, kFuzzFrameLimit));
    QM_FUZZ_CHECK(body.size() <= kFuzzFrameLimit);
    QM_FUZZ_CHECK(body.size() + 4 <= size - 1);
  } catch (const qm::StateError&) {
  } catch (const qm::FormatError&) {
  }
  return 0;
}
