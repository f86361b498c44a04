// The relay frame reader over a stream that hands out the input in small
// pieces: a frame reads whole, or fails with StateError (the stream ended)
// or FormatError (a length over the limit); a body is never longer than the
// limit nor than what the stream held. The first byte sets the piece size.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "relay/relay_frame.h"
#include "testing/fuzz_check.h"
#include "testing/piece_stream.h"

namespace {

constexpr std::size_t kFuzzFrameLimit = 1 << 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > (1 << 18)) return 0;
  // Kept for the whole run (a loop destroyed at exit would outlive the
  // loop registry of its thread).
  static qm::EventLoop* const loop = qm::EventLoop::createVirtual().release();
  const std::size_t piece = std::size_t{data[0]} + 1;
  auto stream =
      std::make_shared<qm::testing::PieceStream>(qm::crypto::Bytes(data + 1, data + size), piece, "/fuzz/1");
  try {
    const qm::crypto::Bytes body = loop->runUntilComplete(qm::relay::readRelayFrame(stream, kFuzzFrameLimit));
    QM_FUZZ_CHECK(body.size() <= kFuzzFrameLimit);
    QM_FUZZ_CHECK(body.size() + 4 <= size - 1);
  } catch (const qm::StateError&) {
  } catch (const qm::FormatError&) {
  }
  return 0;
}
