// The peer frame reader over a stream that hands out the input in small
// pieces, frame after frame until one fails or the input ends. Every failure
// is a ProtocolException; a frame read consumed exactly its header and
// body, never more than the limit; its payload written again reads back
// equal, with the same message type.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "app/p2p_worker/message_frame.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/p2p/stream.h"
#include "platform/value/json.h"
#include "testing/fuzz_check.h"

namespace {

class FramePieceStream final : public qm::p2p::Stream {
 public:
  FramePieceStream(qm::crypto::Bytes data, std::size_t piece) : data_(std::move(data)), piece_(piece) {}
  qm::Future<qm::crypto::Bytes> read(std::size_t maxBytes) override {
    QM_FUZZ_CHECK(maxBytes > 0);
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

  std::size_t consumed() const { return at_; }
  std::size_t size() const { return data_.size(); }

 private:
  qm::crypto::Bytes data_;
  std::size_t piece_;
  std::size_t at_ = 0;
  qm::p2p::PeerId peer_ = qm::p2p::PeerId::fromEd25519PublicKey(qm::crypto::Bytes(32, 1));
  std::string protocol_ = "/tollamere/ping/1.0.0";
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qm::app::p2p_worker::MessageFrame;
  using qm::app::p2p_worker::ProtocolException;
  using qm::app::p2p_worker::ProtocolMessage;
  if (size < 1 || size > (1 << 21)) return 0;
  // Kept for the whole run (a loop destroyed at exit would outlive the loop
  // registry of its thread).
  static qm::EventLoop* const loop = qm::EventLoop::createVirtual().release();
  const std::size_t piece = std::size_t{data[0]} * 64 + 1;
  auto stream = std::make_shared<FramePieceStream>(qm::crypto::Bytes(data + 1, data + size), piece);
  while (stream->consumed() < stream->size()) {
    const std::size_t before = stream->consumed();
    try {
      const ProtocolMessage message = loop->runUntilComplete(MessageFrame::read(stream));
      const std::size_t used = stream->consumed() - before;
      QM_FUZZ_CHECK(used >= MessageFrame::kHeaderSize);
      QM_FUZZ_CHECK(used - MessageFrame::kHeaderSize <= MessageFrame::kMaxBodySize);
      QM_FUZZ_CHECK(message.messageType >= 0 && message.messageType <= 255);
      // A body of numbers written short ("1e5") may grow past the limit when
      // written again; such a payload is refused by the writer, as it should.
      qm::crypto::Bytes again;
      try {
        again = MessageFrame::encode(message.messageType, message.payload);
      } catch (const ProtocolException&) {
        QM_FUZZ_CHECK(qm::jsonEncode(qm::Value(message.payload)).size() > MessageFrame::kMaxBodySize);
        continue;
      }
      const auto header = MessageFrame::parseHeader(again);
      QM_FUZZ_CHECK(header.messageType == message.messageType);
      QM_FUZZ_CHECK(header.length + MessageFrame::kHeaderSize == again.size());
      const qm::ValueMap reread =
          MessageFrame::parseBody(qm::crypto::ByteView(again.data() + MessageFrame::kHeaderSize, header.length));
      QM_FUZZ_CHECK(qm::Value(reread) == qm::Value(message.payload));
    } catch (const ProtocolException&) {
      break;
    }
  }
  return 0;
}
