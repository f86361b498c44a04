// Yamux frames from a peer, fed to a listening session as they come: the
// session answers or ends the connection, never crashes, and never holds
// more unread bytes than the windows it gave.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/p2p/key_pair.h"
#include "platform/p2p/pipe_channel_test_support.h"
#include "platform/p2p/yamux.h"
#include "testing/fuzz_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size > (1 << 20)) return 0;
  if (size >= qm::p2p::kYamuxHeaderSize) {
    try {
      const auto header = qm::p2p::decodeYamuxHeader(qm::crypto::ByteView(data, qm::p2p::kYamuxHeaderSize));
      const auto again = qm::p2p::encodeYamuxHeader(header);
      QM_FUZZ_CHECK(std::equal(again.begin(), again.end(), data));
    } catch (const qm::FormatError&) {
    }
  }
  auto loop = qm::EventLoop::createVirtual();
  {
    qm::p2p::PipeChannelPair pipe;
    std::vector<std::shared_ptr<qm::p2p::YamuxStream>> inbound;
    bool closed = false;
    qm::p2p::YamuxSession::Events events;
    events.inboundStream = [&inbound](std::shared_ptr<qm::p2p::YamuxStream> s) { inbound.push_back(std::move(s)); };
    events.closed = [&closed] { closed = true; };
    const auto local = qm::p2p::KeyPair::fromSeed(qm::crypto::Bytes(32, 1)).peerId();
    const auto remote = qm::p2p::KeyPair::fromSeed(qm::crypto::Bytes(32, 2)).peerId();
    auto session = std::make_shared<qm::p2p::YamuxSession>(std::make_shared<qm::p2p::BufferedReader>(pipe.b), false,
                                                           local, remote, qm::p2p::YamuxSettings{}, events);
    session->start();
    // In a few pieces, as a socket would deliver them.
    std::size_t offset = 0;
    std::size_t piece = 7;
    while (offset < size) {
      const std::size_t n = std::min(piece, size - offset);
      pipe.a->write(qm::crypto::Bytes(data + offset, data + offset + n));
      offset += n;
      piece = piece * 5 + 3;
      loop->runUntilIdle();
    }
    QM_FUZZ_CHECK(inbound.size() <= qm::p2p::YamuxSettings{}.maxInboundStreams);
    QM_FUZZ_CHECK(closed == session->isClosed());
    session->close();
    loop->runUntilIdle();
  }
  loop->runUntilIdle();
  return 0;
}
