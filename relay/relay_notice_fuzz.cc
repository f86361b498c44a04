// What a relay server pushes and acknowledges, over a stream that hands out
// the input after its first two bytes in pieces of the size the first byte
// says: a mailbox notification as the client's push reader takes it,
// and the answers to marking messages delivered, deleting them, expunging,
// and submitting a message, each after the request this side writes. The
// second byte chooses which.
//
// Each read gives its value or fails with FormatError (a body that is not
// what it must be) or StateError (the stream ended first), never another
// error; a notification keeps the server it came from and an owner; every
// exchange wrote exactly one request frame before it read.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/async/event_loop.h"
#include "platform/log/errors.h"
#include "platform/p2p/peer_id.h"
#include "platform/value/json.h"
#include "relay/access_handler.h"
#include "relay/mailbox_notification.h"
#include "relay/message_sender.h"
#include "relay/relay_frame.h"
#include "relay/sf_client.h"
#include "testing/fuzz_check.h"
#include "testing/fuzz_support.h"
#include "testing/piece_stream.h"

namespace {

using namespace qm;
using namespace qm::relay;

// Whether `writes` hold exactly one relay frame: a 4-byte big-endian length
// and that many bytes.
bool oneFrame(const std::vector<crypto::Bytes>& writes) {
  crypto::Bytes all;
  for (const crypto::Bytes& w : writes) all.insert(all.end(), w.begin(), w.end());
  if (all.size() < 4) return false;
  const std::size_t length = (std::size_t{all[0]} << 24) | (std::size_t{all[1]} << 16) | (std::size_t{all[2]} << 8) | all[3];
  return all.size() == 4 + length;
}

template <class T>
std::optional<T> settle(EventLoop& loop, Future<T> future) {
  loop.runUntilIdle();
  QM_FUZZ_CHECK(future.isCompleted());
  try {
    return future.get();
  } catch (const FormatError&) {
  } catch (const StateError&) {
  }
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  qm::testing::fuzzQuietLogs();
  if (size < 2 || size > (1 << 18)) return 0;
  static EventLoop* const loop = EventLoop::createVirtual().release();
  const std::size_t piece = std::size_t{data[0]} + 1;
  const std::uint8_t which = data[1] % 5;
  auto stream = std::make_shared<qm::testing::PieceStream>(crypto::Bytes(data + 2, data + size), piece, "/fuzz/1");
  const p2p::PeerId server = stream->remotePeer();
  const p2p::PeerId owner = p2p::PeerId::fromEd25519PublicKey(crypto::Bytes(32, 2));

  switch (which) {
    case 0: {
      // The client's own push reader.
      const std::optional<MailboxNotification> n =
          settle(*loop, readMailboxPush(stream, owner, Duration::seconds(30)));
      QM_FUZZ_CHECK(stream->writes.empty());
      if (!n) break;
      QM_FUZZ_CHECK(n->serverPeerId == server.toText());
      QM_FUZZ_CHECK(n->ownerPeerId && !n->ownerPeerId->empty());
      (void)n->toString();
      const MailboxNotification again = MailboxNotification::fromJson(n->toJson());
      QM_FUZZ_CHECK(again.mailboxPath == n->mailboxPath && again.mailboxType == n->mailboxType &&
                    again.messageCount == n->messageCount && again.timestamp == n->timestamp &&
                    again.serverPeerId == n->serverPeerId && again.ownerPeerId == n->ownerPeerId);
      break;
    }
    case 1:
      (void)settle(*loop, AccessHandler::markDelivered(stream, {"m1", "m2"}, std::string("inbox"), 1 << 16));
      QM_FUZZ_CHECK(oneFrame(stream->writes));
      break;
    case 2:
      (void)settle(*loop, AccessHandler::deleteMessages(stream, {"m1"}, 1 << 16));
      QM_FUZZ_CHECK(oneFrame(stream->writes));
      break;
    case 3:
      (void)settle(*loop, AccessHandler::expunge(stream, owner, std::nullopt, 1 << 16));
      QM_FUZZ_CHECK(oneFrame(stream->writes));
      break;
    default: {
      const std::optional<StoreAck> ack = settle(
          *loop, SubmissionHandler::submitMessage(stream, owner, crypto::Bytes{1, 2, 3}, std::nullopt, true,
                                                  MessagePriority::normal, 1 << 16));
      QM_FUZZ_CHECK(oneFrame(stream->writes));
      if (ack) (void)ack->toString();
      break;
    }
  }
  return 0;
}
