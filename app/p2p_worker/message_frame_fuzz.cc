// The peer frame reader over a stream that hands out the input in small
// pieces, frame after frame until one fails or the input ends. Every failure
// is a ProtocolException; a frame read consumed exactly its header and
// body, never more than the limit; its payload written again reads back
// equal, with the same message type.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "app/p2p_worker/message_frame.h"
#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/value/json.h"
#include "testing/fuzz_check.h"
#include "testing/piece_stream.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using qm::app::p2p_worker::MessageFrame;
  using qm::app::p2p_worker::ProtocolException;
  using qm::app::p2p_worker::ProtocolMessage;
  if (size < 1 || size > (1 << 21)) return 0;
  // Kept for the whole run (a loop destroyed at exit would outlive the loop
  // registry of its thread).
  static qm::EventLoop* const loop = qm::EventLoop::createVirtual().release();
  const std::size_t piece = std::size_t{data[0]} * 64 + 1;
  auto stream = std::make_shared<qm::testing::PieceStream>(qm::crypto::Bytes(data + 1, data + size), piece,
                                                          "/tollamere/ping/1.0.0");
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
